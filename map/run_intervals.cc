// SPDX-License-Identifier: Apache-2.0
#include "map/run_intervals.h"

#include <algorithm>
#include <limits>

#include "map/entropy_map.h"

namespace skorvan {
namespace {

// Clamps a sum at 2^32 - 1 instead of letting it wrap.
std::uint32_t Saturate(std::uint64_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

RunInterval MergeIntervals(const RunInterval& x, const RunInterval& y) {
  RunInterval merged;
  for (std::size_t v = 0; v < 256; ++v) {
    merged.counts[v] = Saturate(std::uint64_t{x.counts[v]} + y.counts[v]);
  }
  merged.entropy_sum = x.entropy_sum + y.entropy_sum;
  merged.entropy_min = std::min(x.entropy_min, y.entropy_min);
  merged.entropy_max = std::max(x.entropy_max, y.entropy_max);
  merged.sums = MergeUniformity(x.sums, y.sums);
  merged.compressed_blocks = x.compressed_blocks + y.compressed_blocks;
  return merged;
}

// The last interval may be short, hence the clamp. For example, with unit 4 and 10 blocks, i = 3
// gives min(10, 12) = 10.
std::uint64_t BlocksBefore(std::size_t i, std::uint64_t unit_blocks, std::uint64_t blocks) {
  return std::min<std::uint64_t>(blocks, i * unit_blocks);
}

ByteHistogram SumIntervals(const std::vector<RunInterval>& intervals, std::size_t a,
                           std::size_t b) {
  ByteHistogram sum;
  for (std::size_t j = a; j < b; ++j) {
    for (std::size_t v = 0; v < 256; ++v) sum.counts[v] += intervals[j].counts[v];
  }
  return sum;
}

void IntervalRun::Start() {
  intervals_.clear();
  interval_blocks_ = 1;
  blocks_ = 0;
  ClearPending();
  // The capacity is reserved only on the first start; later starts reuse it.
  if (intervals_.capacity() == 0) intervals_.reserve(kMaxRunIntervals);
}

UniformitySums IntervalRun::SummedSums(std::size_t a, std::size_t b) const {
  UniformitySums sums;
  for (std::size_t j = a; j < b; ++j) sums = MergeUniformity(sums, intervals_[j].sums);
  return sums;
}

std::uint64_t IntervalRun::CompressedBlocks(std::size_t a, std::size_t b) const {
  std::uint64_t blocks = 0;
  for (std::size_t j = a; j < b; ++j) blocks += intervals_[j].compressed_blocks;
  return blocks;
}

void IntervalRun::Add(std::uint64_t length, double entropy,
                      const std::array<std::uint32_t, 256>& counts, const UniformitySums& sums,
                      bool compressed) {
  ++blocks_;
  pending_.compressed_blocks += compressed ? 1 : 0;
  pending_.sums = MergeUniformity(pending_.sums, sums);
  // While the interval's bytes fit in 32 bits, no count can exceed that, so the plain add is used.
  // Beyond that, each count saturates.
  if (pending_bytes_ + length > std::numeric_limits<std::uint32_t>::max()) {
    for (std::size_t v = 0; v < 256; ++v) {
      pending_.counts[v] = Saturate(std::uint64_t{pending_.counts[v]} + counts[v]);
    }
  } else {
    AddCounts(pending_.counts.data(), counts.data());
  }
  pending_bytes_ += length;
  pending_.entropy_sum += entropy;
  pending_.entropy_min = std::min(pending_.entropy_min, entropy);
  pending_.entropy_max = std::max(pending_.entropy_max, entropy);
  // The interval is handed on only once it holds interval_blocks_ blocks.
  if (++pending_blocks_ < interval_blocks_) return;
  if (intervals_.size() < kMaxRunIntervals) {
    intervals_.push_back(pending_);
    ClearPending();
    return;
  }
  // With the intervals full, pairs merge and the unit doubles. The pending interval keeps its
  // blocks, which are now half of the new unit. For example, intervals of 1 block become intervals
  // of 2, and a pending 1 block needs one more.
  for (std::size_t i = 0; i < intervals_.size() / 2; ++i) {
    intervals_[i] = MergeIntervals(intervals_[2 * i], intervals_[2 * i + 1]);
  }
  intervals_.resize(intervals_.size() / 2);
  interval_blocks_ *= 2;  // the pending interval is now half full
}

void IntervalRun::Seal() {
  // A run that ends mid-interval keeps its short last interval.
  if (pending_blocks_ > 0) intervals_.push_back(pending_);
  ClearPending();
}

void IntervalRun::ClearPending() {
  pending_.counts.fill(0);
  pending_.entropy_sum = 0;
  // The lowest entropy starts at 8 so the first block sets it.
  pending_.entropy_min = 8;
  pending_.entropy_max = 0;
  pending_.sums = {};
  pending_.compressed_blocks = 0;
  pending_blocks_ = pending_bytes_ = 0;
}

}  // namespace skorvan
