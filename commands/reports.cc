#include "commands/reports.h"

#include <algorithm>
#include <cmath>

#include "digest/md5.h"
#include "io/failure.h"
#include "io/file_source.h"

namespace skorvan {
namespace {

// "<label><H> (<H x 12.5>%)" and "<label><100 - H x 12.5>%". The console
// prints 0 where a figure is undefined (an empty input).
void PrintEntropyLines(Console& console, const char* entropy_label,
                       const char* redundancy_label, const ByteFigures& figures) {
  const double entropy = figures.entropy.value_or(0.0);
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

WholeFileAccumulator::WholeFileAccumulator(SequenceFigures sequence)
    : take_sequence_(sequence == SequenceFigures::kTake) {
  engine_.Init(context_);
}

void WholeFileAccumulator::Add(std::span<const std::uint8_t> block) {
  // The digest rounds count the bytes as they go. The tally's 32-bit
  // counters are folded into the histogram after every block (at most
  // 256 KiB), long before they could overflow.
  if (take_sequence_) {
    engine_.UpdateCountingSequence(context_, block.data(), block.size(), tally_, sums_);
  } else {
    engine_.UpdateCounting(context_, block.data(), block.size(), tally_);
  }
  FoldTally(tally_, histogram_);
  size_ += block.size();
}

void WholeFileAccumulator::Finish(WholeFileResult& result) {
  Md5Digest md5;
  engine_.Final(md5, context_);
  result.md5 = DigestToHex(md5);
  result.size = size_;
  result.histogram = histogram_;
  result.figures = MeasureFigures(histogram_, static_cast<double>(size_),
                                  take_sequence_ ? &sums_ : nullptr);
}

WholeFileResult MeasureWholeFile(const std::string& path, SequenceFigures sequence) {
  InputFile file(path);
  WholeFileResult result;
  result.path = path;
  WholeFileAccumulator accumulator(sequence);
  file.ReadAll([&accumulator](Bytes block) { accumulator.Add(block); });
  accumulator.Finish(result);
  return result;
}

void PrintWholeFile(Console& console, const WholeFileResult& result) {
  const ByteFigures& f = result.figures;
  console.Line("     MD5-Hash[" + result.path + "] = " + result.md5);
  console.Line("");
  console.Line("     [*] File <" + result.path + ">");
  console.Line("");
  console.Line("      - Offset    : 0");
  console.Line("      - Size      : " + std::to_string(result.size) + " Bytes");
  console.Line("");
  PrintEntropyLines(console, "      - Entropy   : ", "      - Redundancy: ", f);
  console.Line("");
  console.Line("      - A. Mean   : " + FormatNumber(HistogramMean(result.histogram)));
  console.Line("      - StdDev    : " + FormatNumber(HistogramStdDev(result.histogram)));
  console.PrintSeparator();
}

std::optional<ByteRange> CheckRange(double start, double end, std::uint64_t size) {
  if (!std::isfinite(start) || !std::isfinite(end)) return std::nullopt;
  if (start < 0 || end > static_cast<double>(size) || start > end) return std::nullopt;
  return ByteRange{static_cast<std::uint64_t>(std::trunc(start)),
                   static_cast<std::uint64_t>(std::trunc(end - start))};
}

RangeResult MeasureRange(const std::string& path, double start, double end,
                         SequenceFigures sequence) {
  InputFile file(path);
  RangeResult result;
  result.path = path;
  SequenceSums sums;
  const bool take_sequence = sequence == SequenceFigures::kTake;
  // Counts (and sums) the part of `block`, which starts `position` bytes
  // into the file, that lies inside `range`.
  const auto take = [&](const ByteRange& range, std::uint64_t position, Bytes block) {
    const std::uint64_t first = std::max(position, range.offset);
    const std::uint64_t last = std::min(position + block.size(), range.offset + range.length);
    if (first >= last) return;
    const Bytes inside = block.subspan(first - position, last - first);
    CountBytes(inside, result.histogram);
    if (take_sequence) AddSequence(inside, sums);
  };
  std::optional<ByteRange> range;
  if (const auto size = file.ProbeFileSize()) {
    range = CheckRange(start, end, *size);
    // Bytes the range holds but that could not be read (the file shrank, a
    // read ended early) make it as invalid as a range past the end.
    if (range) {
      std::uint64_t position = range->offset;
      const std::uint64_t read = file.ReadRange(range->offset, range->length, [&](Bytes block) {
        take(*range, position, block);
        position += block.size();
      });
      if (read != range->length) range.reset();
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
      if (wanted) take(*wanted, position, block);
      position += block.size();
    });
    range = CheckRange(start, end, stream_size);
  }
  if (!range) Fail(FailureKind::kInvalidRange, path);
  result.range = *range;
  result.figures = MeasureFigures(result.histogram, static_cast<double>(range->length),
                                  take_sequence ? &sums : nullptr);
  return result;
}

void PrintRange(Console& console, const RangeResult& result) {
  PrintEntropyLines(console, "     - Entropy   : ", "     - Redundancy: ", result.figures);
  console.PrintSeparator();
}

}  // namespace skorvan
