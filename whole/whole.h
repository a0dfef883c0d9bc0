// SPDX-License-Identifier: Apache-2.0
// The whole-file report's computation: MD5, size, counts and figures of a
// whole file, from one pass over it. No output here (whole/whole_console.h
// and whole/whole_json.h print it). A scan gathers the same per file through the accumulator.
//
// Reading throws Failure{kCannotOpen or kReadError} (io/file_source.h): no
// figure is ever taken over part of a file because a read failed.
#ifndef SKORVAN_WHOLE_WHOLE_H_
#define SKORVAN_WHOLE_WHOLE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/byte_histogram.h"
#include "core/figures.h"
#include "core/sequence_sums.h"
#include "core/uniformity.h"
#include "digest/md5.h"

namespace skorvan {

struct WholeFileResult {
  std::string path;  // as typed
  std::uint64_t size = 0;
  std::string md5;  // 32 lowercase hex digits
  ByteHistogram histogram;
  ByteFigures figures;  // entropy over `size`
  // With the sequence figures taken (JSON, the scan): the uniformity
  // battery's family-wise p value (null below high entropy), and the
  // figures' class is the battery's verdict (core/data_class.h).
  std::optional<double> uniformity_p;
};

// MD5, counts and figures of a whole file, from one pass over it: the digest
// rounds count the bytes (and gather the sequence sums) as they go. Inputs
// of unknown size (pipes, /proc files) are measured by what they deliver.
WholeFileResult MeasureWholeFile(const std::string& path, SequenceFigures sequence);

// What MeasureWholeFile gathers, block by block, for callers that read the
// file themselves and hand each block to other consumers too (a scan).
class WholeFileAccumulator {
 public:
  explicit WholeFileAccumulator(SequenceFigures sequence);
  // The next bytes of the file, in file order.
  void Add(std::span<const std::uint8_t> block);
  // Fills size, md5, histogram and figures of `result` (not its path).
  // Call once, after the last block.
  void Finish(WholeFileResult& result);

 private:
  const Md5Engine engine_{};
  Md5Context context_{};
  Md5ByteTally tally_{};
  SequenceSums sums_;
  UniformitySums uniformity_;
  ByteHistogram histogram_;
  std::uint64_t size_ = 0;
  bool take_sequence_;
};

}  // namespace skorvan

#endif  // SKORVAN_WHOLE_WHOLE_H_
