// SPDX-License-Identifier: Apache-2.0
// The range report's computation: counts and figures of the bytes of
// [start, end) of a file. No output here (range/range_console.h and
// range/range_json.h print it).
#ifndef SKORVAN_RANGE_RANGE_H_
#define SKORVAN_RANGE_RANGE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "core/byte_histogram.h"
#include "core/figures.h"

namespace skorvan {

// A byte range: the bytes from trunc(start) on, trunc(end - start) of them.
struct ByteRange {
  std::uint64_t offset;
  std::uint64_t length;
};

// Checks a range given as two numbers against a file of `size` bytes.
// Valid when both are finite, 0 <= start <= end and end <= size. For
// whole numbers the range is [start, end): end is exclusive.
std::optional<ByteRange> CheckRange(double start, double end, std::uint64_t size);

struct RangeResult {
  std::string path;
  ByteRange range{0, 0};
  ByteHistogram histogram;
  ByteFigures figures;  // entropy over range.length
  // With the sequence figures (the JSON form): the uniformity battery's
  // family-wise p value (core/uniformity.h) of a range of high entropy,
  // whose class is then the battery's; none otherwise.
  std::optional<double> uniformity_p;
};

// Counts and figures of the bytes of [start, end); with `sequence` the
// sequence figures and the battery's verdict too. A range outside the
// file, reversed or not finite throws Failure{kInvalidRange} before
// any byte of the range is counted; so does a range whose bytes cannot all
// be read (the file shrank meanwhile, a read ended early): no figure is
// ever taken over bytes that were not read.
RangeResult MeasureRange(const std::string& path, double start, double end,
                         SequenceFigures sequence);

}  // namespace skorvan

#endif  // SKORVAN_RANGE_RANGE_H_
