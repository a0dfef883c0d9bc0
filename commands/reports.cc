#include "commands/reports.h"

#include <algorithm>
#include <cmath>

#include "digest/md5.h"
#include "core/byte_histogram.h"
#include "io/failure.h"
#include "io/file_source.h"

namespace skorvan {
namespace {

// "<label><H> (<H x 12.5>%)" and "<label><100 - H x 12.5>%".
void PrintEntropyLines(Console& console, const char* entropy_label,
                       const char* redundancy_label, double entropy) {
  console.Line(std::string(entropy_label) + FormatNumber(entropy) + " (" +
               FormatNumber(EntropyPercent(entropy)) + "%)");
  console.Line(std::string(redundancy_label) + FormatNumber(Redundancy(entropy)) + "%");
}

// Adds the tally's counts to the histogram and clears the tally.
void FoldTally(Md5ByteTally& tally, ByteHistogram& histogram) {
  for (std::size_t v = 0; v < 256; ++v) {
    histogram.counts[v] += std::uint64_t{tally.lanes[0][v]} + tally.lanes[1][v] +
                           tally.lanes[2][v] + tally.lanes[3][v];
  }
  tally = {};
}

}  // namespace

void WholeFileReport(Console& console, const std::string& path) {
  InputFile file(path);
  // One pass: the digest rounds count the bytes as they go. The tally's
  // 32-bit counters are folded into the histogram after every block, long
  // before they could overflow.
  const Md5Engine engine;
  Md5Context context;
  engine.Init(context);
  Md5ByteTally tally{};
  ByteHistogram histogram;
  const std::uint64_t size = file.ReadAll([&](Bytes block) {
    engine.UpdateCounting(context, block.data(), block.size(), tally);
    FoldTally(tally, histogram);
  });
  Md5Digest md5;
  engine.Final(md5, context);
  const std::string digest = DigestToHex(md5);

  console.Line("     MD5-Hash[" + path + "] = " + digest);
  console.Line("");
  console.Line("     [*] File <" + path + ">");
  console.Line("");
  console.Line("      - Offset    : 0");
  console.Line("      - Size      : " + std::to_string(size) + " Bytes");
  console.Line("");
  PrintEntropyLines(console, "      - Entropy   : ", "      - Redundancy: ",
                    HistogramEntropy(histogram, static_cast<double>(size)));
  console.Line("");
  console.Line("      - A. Mean   : " + FormatNumber(HistogramMean(histogram)));
  console.Line("      - StdDev    : " + FormatNumber(HistogramStdDev(histogram)));
  console.PrintSeparator();
}

std::optional<ByteRange> CheckRange(double start, double end, std::uint64_t size) {
  if (!std::isfinite(start) || !std::isfinite(end)) return std::nullopt;
  if (start < 0 || end > static_cast<double>(size) || start > end) return std::nullopt;
  return ByteRange{static_cast<std::uint64_t>(std::trunc(start)),
                   static_cast<std::uint64_t>(std::trunc(end - start))};
}

void RangeReport(Console& console, const std::string& path, double start, double end) {
  InputFile file(path);
  ByteHistogram histogram;
  std::optional<ByteRange> range;
  if (const auto size = file.ProbeFileSize()) {
    range = CheckRange(start, end, *size);
    // Bytes the range holds but that could not be read (the file shrank, a
    // read ended early) make it as invalid as a range past the end.
    if (range && CountRange(file, range->offset, range->length, histogram) != range->length) {
      range.reset();
    }
  } else {
    // A stream's size is known only once it has been read: read it up to
    // the end of the range (no further, so that an endless stream such as
    // /dev/zero ends too), counting the bytes that fall inside the range on
    // the way, and check the range against the number of bytes read. A range
    // that no stream could hold reads nothing.
    constexpr std::uint64_t kAnyStreamSize = std::uint64_t{1} << 62;
    const std::optional<ByteRange> wanted = CheckRange(start, end, kAnyStreamSize);
    const std::uint64_t needed = wanted ? static_cast<std::uint64_t>(std::ceil(end)) : 0;
    std::uint64_t position = 0;
    const std::uint64_t stream_size = file.ReadRange(0, needed, [&](Bytes block) {
      if (wanted) {
        const std::uint64_t first = std::max(position, wanted->offset);
        const std::uint64_t last =
            std::min(position + block.size(), wanted->offset + wanted->length);
        if (first < last) CountBytes(block.subspan(first - position, last - first), histogram);
      }
      position += block.size();
    });
    range = CheckRange(start, end, stream_size);
  }
  if (!range) Fail(FailureKind::kInvalidRange, path);

  PrintEntropyLines(console, "     - Entropy   : ", "     - Redundancy: ",
                    HistogramEntropy(histogram, static_cast<double>(range->length)));
  console.PrintSeparator();
}

}  // namespace skorvan
