#include "scan/file_analysis.h"

#include <atomic>

#include "core/randomness.h"
#include "digest/md5.h"
#include "digest/sha256.h"
#include "io/failure.h"
#include "io/file_source.h"

namespace skorvan {
namespace {

std::atomic<std::uint64_t> bytes_read{0};

// MD5 with the byte counts gathered inside its rounds. The tally's 32-bit
// counters are folded into the histogram after every block (at most 256
// KiB), long before they could wrap.
class Md5AndCounts {
 public:
  Md5AndCounts() { engine_.Init(context_); }

  void Consume(Bytes block) {
    engine_.UpdateCounting(context_, block.data(), block.size(), tally_);
    for (std::size_t v = 0; v < 256; ++v) {
      histogram_.counts[v] += std::uint64_t{tally_.lanes[0][v]} + tally_.lanes[1][v] +
                              tally_.lanes[2][v] + tally_.lanes[3][v];
    }
    tally_ = {};
  }

  std::string HexDigest() {
    Md5Digest digest;
    engine_.Final(digest, context_);
    return DigestToHex(digest);
  }
  const ByteHistogram& histogram() const { return histogram_; }

 private:
  Md5Engine engine_;
  Md5Context context_{};
  Md5ByteTally tally_{};
  ByteHistogram histogram_;
};

// The consumers of one file's blocks.
struct Consumers {
  Md5AndCounts md5_and_counts;
  Sha256Digester sha256;

  void Consume(Bytes block) {
    md5_and_counts.Consume(block);
    sha256.Update(block);
    bytes_read.fetch_add(block.size(), std::memory_order_relaxed);
  }
};

}  // namespace

ScanRecord AnalyzeFile(const std::string& path) {
  ScanRecord record;
  record.path = path;
  std::optional<InputFile> file;
  try {
    file.emplace(path, OpenPolicy::kRegularNoFollow);
  } catch (const CommandFailure& failure) {
    record.error = OpenError(failure.os_error);
    return record;
  }
  // The scan draws its own progress line for all files together.
  file->set_progress_terminal(nullptr);
  Consumers consumers;
  try {
    record.size = file->ReadAll([&consumers](Bytes block) { consumers.Consume(block); });
  } catch (const CommandFailure& failure) {
    record.error = ReadError(failure.os_error);
    return record;
  }
  record.md5 = consumers.md5_and_counts.HexDigest();
  record.sha256 = consumers.sha256.HexDigest();
  const ByteHistogram& histogram = consumers.md5_and_counts.histogram();
  if (record.size > 0) {
    record.entropy = HistogramEntropy(histogram, static_cast<double>(record.size));
    record.chi_square = ChiSquare(histogram);
    record.chi_square_p = ChiSquareP(histogram);
    record.data_class = ClassifyCounts(histogram);
  }
  return record;
}

std::uint64_t ScanBytesRead() { return bytes_read.load(std::memory_order_relaxed); }

}  // namespace skorvan
