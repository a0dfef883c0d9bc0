// The whole-file report and the range report.
//
// Both print to the console and throw CommandFailure for a run that must
// end with status 1 (an input that cannot be read, an invalid range).
#ifndef SKORVAN_COMMANDS_REPORTS_H_
#define SKORVAN_COMMANDS_REPORTS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "io/console.h"

namespace skorvan {

// MD5, name, size, entropy, redundancy, mean and standard deviation of a
// whole file. The file is read once; that one pass feeds both the digest and
// the byte counts. Inputs of unknown size (pipes, /proc files) are measured
// by what they deliver.
void WholeFileReport(Console& console, const std::string& path);

// A byte range: the bytes from trunc(start) on, trunc(end - start) of them.
struct ByteRange {
  std::uint64_t offset;
  std::uint64_t length;
};

// Checks a range given as two numbers against a file of `size` bytes.
// Valid when both are finite, 0 <= start <= end and end <= size. For
// whole numbers the range is [start, end): end is exclusive.
std::optional<ByteRange> CheckRange(double start, double end, std::uint64_t size);

// Entropy and redundancy of the bytes of [start, end). A range outside the
// file, reversed or not finite throws CommandFailure{kInvalidRange} before
// any byte of the range is counted; so does a range whose bytes cannot all
// be read (the file shrank meanwhile, a read ended early): no figure is
// ever taken over bytes that were not read.
void RangeReport(Console& console, const std::string& path, double start, double end);

}  // namespace skorvan

#endif  // SKORVAN_COMMANDS_REPORTS_H_
