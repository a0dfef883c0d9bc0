// SPDX-License-Identifier: Apache-2.0
#include "map/change_points.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "core/randomness.h"
#include "map/entropy_map.h"

namespace skorvan {
namespace {

// Runs of fewer bytes than this are searched in 32-bit counters: every sum
// of their counts fits in one, and four are added or converted at a time.
constexpr std::uint64_t kNarrowRunBytesBelow = std::uint64_t{1} << 31;

// The sum over the 256 byte values of (left - share * expected)^2 * inverse,
// with left = at - from, in eight partial sums: one chain of dependent
// additions would make each candidate wait on it. A function of its own,
// on plain arrays, so that it is compiled to vector instructions.
template <typename Count>
double SplitSum(const Count* __restrict at, const Count* __restrict from,
                const double* __restrict expected, const double* __restrict inverse,
                double share) {
  double part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t v = 0; v < 256; v += 8) {
    for (std::size_t j = 0; j < 8; ++j) {
      const double d = static_cast<double>(at[v + j] - from[v + j]) - share * expected[v + j];
      part[j] += d * d * inverse[v + j];
    }
  }
  return ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
}

// The change-point search over a sequence of intervals, each of
// `unit_blocks` blocks but the last (the run has `blocks` blocks and
// `run_bytes` bytes).
//
// Every count of a stretch of intervals is a whole number well below 2^53,
// and every way of summing them below gives it exactly, so the statistics
// do not depend on which way is taken. In a run of fewer than
// kNarrowRunBytesBelow bytes the counts are summed in 32-bit integers, and
// with `prefix_sums` they come from prefix sums (the counts of the
// intervals before each one), so that the counts of any stretch cost 256
// subtractions: for Split, which looks at the same intervals in windows of
// every scale.
class Segmenter {
 public:
  Segmenter(const std::vector<RunInterval>& intervals, std::uint64_t unit_blocks,
            std::uint64_t blocks, std::uint64_t run_bytes, bool prefix_sums)
      : intervals_(intervals),
        unit_blocks_(unit_blocks),
        blocks_(blocks),
        narrow_(run_bytes < kNarrowRunBytesBelow),
        bytes_before_(intervals.size() + 1, 0.0) {
    const bool prefix = narrow_ && prefix_sums;
    if (prefix) prefix_.assign((intervals.size() + 1) * 256, 0);
    for (std::size_t j = 0; j < intervals.size(); ++j) {
      std::uint64_t bytes = 0;
      for (std::size_t v = 0; v < 256; ++v) bytes += intervals[j].counts[v];
      bytes_before_[j + 1] = bytes_before_[j] + static_cast<double>(bytes);
      if (!prefix) continue;
      const std::int32_t* before = Before(j);
      std::int32_t* after = prefix_.data() + (j + 1) * 256;
      for (std::size_t v = 0; v < 256; ++v) {
        after[v] = before[v] + static_cast<std::int32_t>(intervals[j].counts[v]);
      }
    }
  }

  // The best split of intervals [s, e): the k in (s, e) whose two sides'
  // byte counts differ most by the chi-square test of homogeneity over the
  // 2 x 256 table of counts, each side having at least kMinPieceBlocks
  // blocks. Returns the statistic (-1 when no k qualifies) and k.
  // `candidates` counts the splits looked at.
  std::pair<double, std::size_t> BestSplit(std::size_t s, std::size_t e,
                                           std::uint64_t& candidates) const {
    if (BlocksBefore(e) - BlocksBefore(s) < 2 * kMinPieceBlocks) return {-1.0, s};
    if (!prefix_.empty()) {
      return Search(s, e, Before(e), Before(s), [this](std::size_t k) { return Before(k); },
                    candidates);
    }
    if (narrow_) return SearchSummingWindow<std::int32_t>(s, e, candidates);
    return SearchSummingWindow<std::int64_t>(s, e, candidates);
  }

  // Finds the change points in intervals [a, b) and appends them (interval
  // indexes) to `cuts` in order, by seeded binary segmentation: the best
  // split is sought in windows of [a, b) of every scale (each window a
  // quarter shorter than the last, overlapping by half), so that a short
  // piece between two pieces alike, which no split of the whole range shows
  // well, stands out in a window holding one of its edges. The strongest
  // split found is taken when random data would give a statistic as large
  // with probability below kSplitFalseAlarm / (the number of splits looked
  // at), and each side is searched again. (Pieces much shorter than kMinSideBlocks are
  // searched for, so that one misplaced split cannot hide a change next to
  // it; the caller merges the shortest away.)
  void Split(std::size_t a, std::size_t b, std::vector<std::size_t>& cuts) const {
    std::pair<double, std::size_t> best{-1.0, a};
    std::uint64_t candidates = 0;
    const std::size_t smallest = static_cast<std::size_t>(
        std::max<std::uint64_t>(2, (2 * kMinPieceBlocks + unit_blocks_ - 1) / unit_blocks_));
    for (std::size_t length = b - a; length >= smallest; length = length * 3 / 4) {
      const std::size_t step = std::max<std::size_t>(1, length / 2);
      for (std::size_t s = a; s < b; s += step) {
        const std::size_t e = std::min(b, s + length);
        best = std::max(best, BestSplit(e - std::min(length, e - a), e, candidates));
        if (e == b) break;
      }
      if (length < 4) break;
    }
    if (candidates == 0) return;
    const std::optional<double> p = ChiSquareUpperTail(best.first);
    if (!p || *p >= kSplitFalseAlarm / static_cast<double>(candidates)) return;
    Split(a, best.second, cuts);
    cuts.push_back(best.second);
    Split(best.second, b, cuts);
  }

 private:
  std::uint64_t BlocksBefore(std::size_t i) const {
    return skorvan::BlocksBefore(i, unit_blocks_, blocks_);
  }

  // The summed counts of the intervals before interval j (prefix sums only).
  const std::int32_t* Before(std::size_t j) const { return prefix_.data() + j * 256; }

  // BestSplit over the window counts window_at - from (per value), where
  // left_of(k), called for k = s + 1, s + 2, ... in turn, gives the counts
  // before interval k, from which `from` is taken away for the left side.
  template <typename Count, typename LeftOf>
  std::pair<double, std::size_t> Search(std::size_t s, std::size_t e, const Count* window_at,
                                        const Count* from, LeftOf left_of,
                                        std::uint64_t& candidates) const {
    std::pair<double, std::size_t> best{-1.0, s};
    const std::uint64_t first_block = BlocksBefore(s), end_block = BlocksBefore(e);
    const double n = bytes_before_[e] - bytes_before_[s];
    alignas(16) std::array<double, 256> expected, inverse;
    for (std::size_t v = 0; v < 256; ++v) {
      expected[v] = static_cast<double>(window_at[v] - from[v]);
    }
    // 1 / expected, and 0 for a value absent from the window (0 / 1).
    // Written without a branch, so that the divisions go two at a time.
    for (std::size_t v = 0; v < 256; ++v) {
      const double absent = expected[v] > 0 ? 0.0 : 1.0;
      inverse[v] = (1.0 - absent) / (expected[v] + absent);
    }
    // Candidates leave at least kMinPieceBlocks blocks on each side.
    for (std::size_t k = s + 1; k < e && end_block - BlocksBefore(k) >= kMinPieceBlocks; ++k) {
      const Count* left = left_of(k);
      if (BlocksBefore(k) - first_block < kMinPieceBlocks) continue;
      const double left_bytes = bytes_before_[k] - bytes_before_[s];
      const double sum = SplitSum(left, from, expected.data(), inverse.data(), left_bytes / n);
      const double statistic = sum * n * n / (left_bytes * (n - left_bytes));
      ++candidates;
      if (statistic > best.first) best = {statistic, k};
    }
    return best;
  }

  // Search without prefix sums: the window's counts are summed, and the
  // left side's added up interval by interval.
  template <typename Count>
  std::pair<double, std::size_t> SearchSummingWindow(std::size_t s, std::size_t e,
                                                     std::uint64_t& candidates) const {
    alignas(16) std::array<Count, 256> window{}, left{}, zero{};
    for (std::size_t j = s; j < e; ++j) {
      for (std::size_t v = 0; v < 256; ++v) window[v] += static_cast<Count>(intervals_[j].counts[v]);
    }
    std::size_t added = s;
    const auto left_of = [&](std::size_t k) {
      for (; added < k; ++added) {
        for (std::size_t v = 0; v < 256; ++v) left[v] += static_cast<Count>(intervals_[added].counts[v]);
      }
      return left.data();
    };
    return Search(s, e, window.data(), zero.data(), left_of, candidates);
  }

  const std::vector<RunInterval>& intervals_;
  std::uint64_t unit_blocks_;
  std::uint64_t blocks_;
  bool narrow_;
  std::vector<double> bytes_before_;
  std::vector<std::int32_t> prefix_;
};

}  // namespace

std::vector<std::size_t> FindChangePoints(const std::vector<RunInterval>& intervals,
                                          std::uint64_t unit_blocks, std::uint64_t blocks,
                                          std::uint64_t run_bytes) {
  std::vector<std::size_t> cuts;
  const std::size_t n = intervals.size();
  if (n <= kCoarseIntervals) {
    Segmenter(intervals, unit_blocks, blocks, run_bytes, /*prefix_sums=*/true).Split(0, n, cuts);
    return cuts;
  }
  const Segmenter fine(intervals, unit_blocks, blocks, run_bytes, /*prefix_sums=*/false);
  const std::size_t group = (n + kCoarseIntervals - 1) / kCoarseIntervals;
  std::vector<RunInterval> coarse((n + group - 1) / group);
  for (std::size_t j = 0; j < coarse.size(); ++j) {
    coarse[j] = intervals[j * group];
    for (std::size_t i = j * group + 1; i < std::min(n, (j + 1) * group); ++i) {
      coarse[j] = MergeIntervals(coarse[j], intervals[i]);
    }
  }
  std::vector<std::size_t> coarse_cuts;
  Segmenter(coarse, unit_blocks * group, blocks, run_bytes, /*prefix_sums=*/false)
      .Split(0, coarse.size(), coarse_cuts);
  std::size_t previous = 0;
  for (std::size_t i = 0; i < coarse_cuts.size(); ++i) {
    const std::size_t at = coarse_cuts[i] * group;
    const std::size_t next = i + 1 < coarse_cuts.size() ? coarse_cuts[i + 1] * group : n;
    const std::size_t lo = std::max(previous, at - group), hi = std::min(next, at + group);
    std::uint64_t candidates = 0;
    const auto best = fine.BestSplit(lo, hi, candidates);
    previous = best.first >= 0 ? best.second : at;
    cuts.push_back(previous);
  }
  return cuts;
}

}  // namespace skorvan
