// SPDX-License-Identifier: Apache-2.0
// The bounded run of intervals: a high-entropy run's blocks kept in memory
// that does not grow with the run's length. No I/O here.
//
// Contract: IntervalRun keeps the blocks added since Start() as at most
// kMaxRunIntervals intervals of interval_blocks() consecutive blocks each
// (after Seal(), the last may hold fewer). It starts at one block an
// interval; when the intervals fill up, neighbouring pairs are merged and
// interval_blocks() doubles. An interval holds its blocks' summed counts
// (each count saturating at 2^32 - 1, reached only by 4 Gi of one byte
// value in one interval), the sum of their entropies and the lowest and
// highest of them. So the blocks before interval i, and the summed counts
// of any stretch of intervals, are known; nothing finer is.
#ifndef SKORVAN_MAP_RUN_INTERVALS_H_
#define SKORVAN_MAP_RUN_INTERVALS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/byte_histogram.h"
#include "core/uniformity.h"

namespace skorvan {

// A stretch of consecutive blocks of a high-entropy run.
struct RunInterval {
  std::array<std::uint32_t, 256> counts;
  double entropy_sum, entropy_min, entropy_max;
  UniformitySums sums;  // the battery's sums of its blocks, in order
  std::uint64_t compressed_blocks;  // of its blocks, those the battery calls compressed
};

// to[v] += from[v] for the 256 counts; the arrays do not overlap.
inline void AddCounts(std::uint32_t* __restrict to, const std::uint32_t* __restrict from) {
  for (std::size_t v = 0; v < 256; ++v) to[v] += from[v];
}

// x and y summed (counts saturating), as one interval.
RunInterval MergeIntervals(const RunInterval& x, const RunInterval& y);

// Blocks before interval i of a run of `blocks` blocks cut into intervals of
// `unit_blocks` blocks (the last may hold fewer).
std::uint64_t BlocksBefore(std::size_t i, std::uint64_t unit_blocks, std::uint64_t blocks);

// The summed counts of intervals [a, b).
ByteHistogram SumIntervals(const std::vector<RunInterval>& intervals, std::size_t a,
                           std::size_t b);

class IntervalRun {
 public:
  // Empties the run; memory for kMaxRunIntervals intervals is reserved once
  // (pages are touched only as far as they are used).
  void Start();
  // Adds the next block: its length, entropy, counts, the battery's sums
  // and whether the battery calls it compressed.
  void Add(std::uint64_t length, double entropy, const std::array<std::uint32_t, 256>& counts,
           const UniformitySums& sums, bool compressed = false);
  // Ends the run: the interval being filled joins the others.
  void Seal();

  const std::vector<RunInterval>& intervals() const { return intervals_; }
  std::uint64_t interval_blocks() const { return interval_blocks_; }
  std::uint64_t blocks() const { return blocks_; }
  // Blocks before interval i, and the summed counts of intervals [a, b).
  std::uint64_t BlocksBefore(std::size_t i) const {
    return skorvan::BlocksBefore(i, interval_blocks_, blocks_);
  }
  ByteHistogram SummedCounts(std::size_t a, std::size_t b) const {
    return SumIntervals(intervals_, a, b);
  }
  // The battery's sums of intervals [a, b).
  UniformitySums SummedSums(std::size_t a, std::size_t b) const;
  // The blocks of intervals [a, b) that the battery calls compressed.
  std::uint64_t CompressedBlocks(std::size_t a, std::size_t b) const;

 private:
  void ClearPending();

  std::vector<RunInterval> intervals_;
  std::uint64_t interval_blocks_ = 1;
  std::uint64_t blocks_ = 0;
  RunInterval pending_{};
  std::uint64_t pending_blocks_ = 0, pending_bytes_ = 0;
};

}  // namespace skorvan

#endif  // SKORVAN_MAP_RUN_INTERVALS_H_
