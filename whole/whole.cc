// SPDX-License-Identifier: Apache-2.0
#include "whole/whole.h"

#include "core/data_class.h"
#include "io/file_source.h"

namespace skorvan {
namespace {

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
    AddUniformity(block, uniformity_);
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
  if (take_sequence_) {
    const Verdict verdict = ClassifyUniformity(histogram_, &uniformity_);
    result.figures.data_class = verdict.data_class;
    result.uniformity_p = verdict.uniformity_p;
  }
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

}  // namespace skorvan
