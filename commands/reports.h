// The whole-file and range commands: each computes a result value (no
// output), and a console renderer prints it. The JSON renderers of the same
// values are in report/json_renderers.h.
//
// Measuring throws CommandFailure for a run that must end with a failure
// (an input that cannot be read, an invalid range).
#ifndef SKORVAN_COMMANDS_REPORTS_H_
#define SKORVAN_COMMANDS_REPORTS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/byte_histogram.h"
#include "core/figures.h"
#include "digest/md5.h"
#include "io/console.h"

namespace skorvan {

// Which figures a measurement takes. The counts' figures cost nothing
// extra; the serial correlation and Monte Carlo sums are gathered only when
// asked for (the JSON forms ask).
enum class SequenceFigures { kSkip, kTake };

struct WholeFileResult {
  std::string path;  // as typed
  std::uint64_t size = 0;
  std::string md5;  // 32 lowercase hex digits
  ByteHistogram histogram;
  ByteFigures figures;  // entropy over `size`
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
  ByteHistogram histogram_;
  std::uint64_t size_ = 0;
  bool take_sequence_;
};

// The console report: MD5, name, size, entropy, redundancy, mean and
// standard deviation of the counts, the separator.
void PrintWholeFile(Console& console, const WholeFileResult& result);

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
};

// Counts and figures of the bytes of [start, end). A range outside the
// file, reversed or not finite throws CommandFailure{kInvalidRange} before
// any byte of the range is counted; so does a range whose bytes cannot all
// be read (the file shrank meanwhile, a read ended early): no figure is
// ever taken over bytes that were not read.
RangeResult MeasureRange(const std::string& path, double start, double end,
                         SequenceFigures sequence);

// The console report: entropy and redundancy, the separator.
void PrintRange(Console& console, const RangeResult& result);

}  // namespace skorvan

#endif  // SKORVAN_COMMANDS_REPORTS_H_
