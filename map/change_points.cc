// SPDX-License-Identifier: Apache-2.0
#include "map/change_points.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <cmath>

#include "core/randomness.h"
#include "map/block_verdict.h"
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

// The tests a split is scored by: the byte counts' homogeneity, and a
// two-sample test for each of the battery's bit-level counts (core/uniformity.h).
enum SplitTest { kCountsTest, kOnesTest, kTransitionsTest, kChangesTest, kLumpyTest, kSplitTests };

// Each test's best split: its statistic (-1: none) and where.
using SplitBests = std::array<std::pair<double, std::size_t>, kSplitTests>;

// x (x * log(x / e)) summed as the likelihood-ratio statistic needs it; 0 for x = 0.
double XLogXOverE(double x, double e) { return x > 0 ? x * std::log(x / e) : 0.0; }

// The likelihood-ratio (G) statistic of the 2 x 2 table of x1 successes in
// n1 trials against x2 in n2, or -1 where some expected cell count is below
// kMinExpected (the chi-square approximation of its tail is then loose).
// The G statistic rather than Pearson's: its tail follows the chi-square
// distribution more closely for skewed counts (the lumpy chunks).
double TwoSampleStatistic(double x1, double n1, double x2, double n2) {
  constexpr double kMinExpected = 10;
  const double n = n1 + n2, x = x1 + x2;
  if (n1 <= 0 || n2 <= 0) return -1;
  const double share = x / n;
  const double e1 = n1 * share, e2 = n2 * share, f1 = n1 - e1, f2 = n2 - e2;
  if (std::min(std::min(e1, e2), std::min(f1, f2)) < kMinExpected) return -1;
  return 2 * (XLogXOverE(x1, e1) + XLogXOverE(x2, e2) + XLogXOverE(n1 - x1, f1) +
              XLogXOverE(n2 - x2, f2));
}

// The upper tail of the chi-square distribution with one degree of freedom.
double OneDegreeUpperTail(double statistic) { return std::erfc(std::sqrt(statistic / 2)); }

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
        bytes_before_(intervals.size() + 1, 0.0),
        bits_before_(intervals.size() + 1) {
    const bool prefix = narrow_ && prefix_sums;
    if (prefix) prefix_.assign((intervals.size() + 1) * 256, 0);
    for (std::size_t j = 0; j < intervals.size(); ++j) {
      std::uint64_t bytes = 0;
      for (std::size_t v = 0; v < 256; ++v) bytes += intervals[j].counts[v];
      bytes_before_[j + 1] = bytes_before_[j] + static_cast<double>(bytes);
      // The bit-level tests need every interval's sums over all its bytes
      // (intervals of counts alone, or with saturated counts, have none).
      const UniformitySums& sums = intervals[j].sums;
      if (sums.length != bytes || bytes == 0) bit_tests_ = false;
      const auto length = static_cast<double>(sums.length);
      const std::array<double, 2 * (kSplitTests - 1)> own{
          static_cast<double>(OnesOfCounts(intervals[j].counts.data())), 8 * length,
          static_cast<double>(sums.transitions), 8 * length - 1,
          static_cast<double>(sums.byte_changes), 8 * (length - 1),
          static_cast<double>(sums.lumpy_chunks), static_cast<double>(sums.chunks)};
      for (std::size_t t = 0; t < own.size(); ++t) bits_before_[j + 1][t] = bits_before_[j][t] + own[t];
      if (!prefix) continue;
      const std::int32_t* before = Before(j);
      std::int32_t* after = prefix_.data() + (j + 1) * 256;
      for (std::size_t v = 0; v < 256; ++v) {
        after[v] = before[v] + static_cast<std::int32_t>(intervals[j].counts[v]);
      }
    }
  }

  // The best split of intervals [s, e) by each test: the k in (s, e) whose
  // two sides differ most, each side having at least kMinPieceBlocks
  // blocks. By the byte counts: the chi-square test of homogeneity over the
  // 2 x 256 table of counts; by each bit-level count of the battery (ones,
  // bit transitions, byte changes, lumpy chunks): the likelihood-ratio test
  // of the 2 x 2 table of the two sides' counts and trials. Returns each
  // test's statistic (-1 when no k qualifies) and k. `candidates` counts
  // the splits looked at.
  SplitBests BestSplit(std::size_t s, std::size_t e, std::uint64_t& candidates) const {
    SplitBests none;
    none.fill({-1.0, s});
    if (BlocksBefore(e) - BlocksBefore(s) < 2 * kMinPieceBlocks) return none;
    if (!prefix_.empty()) {
      return Search(s, e, Before(e), Before(s), [this](std::size_t k) { return Before(k); },
                    candidates);
    }
    if (narrow_) return SearchSummingWindow<std::int32_t>(s, e, candidates);
    return SearchSummingWindow<std::int64_t>(s, e, candidates);
  }

  // The p value of a test's statistic (1 for none).
  static double SplitP(int test, double statistic) {
    if (statistic < 0) return 1;
    if (test == kCountsTest) return ChiSquareUpperTail(statistic).value_or(1);
    return OneDegreeUpperTail(statistic);
  }

  // Finds the change points in intervals [a, b) and appends them (interval
  // indexes) to `cuts` in order, with the test that found each to `tests`,
  // by seeded binary segmentation: the best split is sought in windows of
  // [a, b) of every scale (each window a quarter shorter than the last,
  // overlapping by half), so that a short piece between two pieces alike,
  // which no split of the whole range shows well, stands out in a window
  // holding one of its edges. Each test's strongest split is taken when
  // random data would give a statistic as large with probability below
  // kSplitFalseAlarm / (kSplitTests x the number of splits looked at): the
  // byte counts' split when it qualifies (it places a change of
  // distribution best), else the qualifying split of smallest p; and each
  // side is searched again. (Pieces much shorter than kMinSideBlocks are
  // searched for, so that one misplaced split cannot hide a change next to
  // it; the caller merges the shortest away.)
  void Split(std::size_t a, std::size_t b, std::vector<std::size_t>& cuts,
             std::vector<int>& tests) const {
    SplitBests best;
    best.fill({-1.0, a});
    std::uint64_t candidates = 0;
    const std::size_t smallest = static_cast<std::size_t>(
        std::max<std::uint64_t>(2, (2 * kMinPieceBlocks + unit_blocks_ - 1) / unit_blocks_));
    for (std::size_t length = b - a; length >= smallest; length = length * 3 / 4) {
      const std::size_t step = std::max<std::size_t>(1, length / 2);
      for (std::size_t s = a; s < b; s += step) {
        const std::size_t e = std::min(b, s + length);
        const SplitBests found = BestSplit(e - std::min(length, e - a), e, candidates);
        for (int t = 0; t < kSplitTests; ++t) best[t] = std::max(best[t], found[t]);
        if (e == b) break;
      }
      if (length < 4) break;
    }
    if (candidates == 0) return;
    const double level = kSplitFalseAlarm / (static_cast<double>(kSplitTests) * static_cast<double>(candidates));
    int chosen = -1;
    double chosen_p = level;
    for (int t = 0; t < kSplitTests; ++t) {
      const double p = SplitP(t, best[t].first);
      if (p < chosen_p) {
        chosen = t;
        chosen_p = p;
      }
      if (t == kCountsTest && chosen == kCountsTest) break;
    }
    if (chosen < 0) return;
    const std::size_t at = best[chosen].second;
    Split(a, at, cuts, tests);
    cuts.push_back(at);
    tests.push_back(chosen);
    Split(at, b, cuts, tests);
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
  SplitBests Search(std::size_t s, std::size_t e, const Count* window_at, const Count* from,
                    LeftOf left_of, std::uint64_t& candidates) const {
    SplitBests best;
    best.fill({-1.0, s});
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
      if (statistic > best[kCountsTest].first) best[kCountsTest] = {statistic, k};
      if (!bit_tests_) continue;
      for (int t = 1; t < kSplitTests; ++t) {
        const std::size_t x = 2 * static_cast<std::size_t>(t - 1), trials = x + 1;
        const double two_sample = TwoSampleStatistic(
            bits_before_[k][x] - bits_before_[s][x], bits_before_[k][trials] - bits_before_[s][trials],
            bits_before_[e][x] - bits_before_[k][x], bits_before_[e][trials] - bits_before_[k][trials]);
        if (two_sample > best[t].first) best[t] = {two_sample, k};
      }
    }
    return best;
  }

  // Search without prefix sums: the window's counts are summed, and the
  // left side's added up interval by interval.
  template <typename Count>
  SplitBests SearchSummingWindow(std::size_t s, std::size_t e,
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
  // Before each interval: the bit-level tests' counts and trials, in the
  // order of SplitTest (ones, bits; transitions, bit pairs; byte changes,
  // bits compared; lumpy chunks, chunks).
  std::vector<std::array<double, 2 * (kSplitTests - 1)>> bits_before_;
  bool bit_tests_ = true;
  std::vector<std::int32_t> prefix_;
};

}  // namespace

std::vector<std::size_t> FindChangePoints(const std::vector<RunInterval>& intervals,
                                          std::uint64_t unit_blocks, std::uint64_t blocks,
                                          std::uint64_t run_bytes) {
  std::vector<std::size_t> cuts;
  std::vector<int> tests;
  const std::size_t n = intervals.size();
  if (n <= kCoarseIntervals) {
    Segmenter(intervals, unit_blocks, blocks, run_bytes, /*prefix_sums=*/true)
        .Split(0, n, cuts, tests);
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
      .Split(0, coarse.size(), coarse_cuts, tests);
  std::size_t previous = 0;
  for (std::size_t i = 0; i < coarse_cuts.size(); ++i) {
    const std::size_t at = coarse_cuts[i] * group;
    const std::size_t next = i + 1 < coarse_cuts.size() ? coarse_cuts[i + 1] * group : n;
    const std::size_t lo = std::max(previous, at - group), hi = std::min(next, at + group);
    std::uint64_t candidates = 0;
    // Placed by the test that found the cut.
    const auto best = fine.BestSplit(lo, hi, candidates)[static_cast<std::size_t>(tests[i])];
    previous = best.first >= 0 ? best.second : at;
    cuts.push_back(previous);
  }
  return cuts;
}

}  // namespace skorvan
