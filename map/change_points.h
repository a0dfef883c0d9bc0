// SPDX-License-Identifier: Apache-2.0
// The change-point search of the entropy map: where, in a high-entropy run,
// the distribution of byte values changes. No I/O here.
//
// Contract: FindChangePoints takes a sealed run's intervals (each of
// `unit_blocks` blocks but the last; `blocks` blocks and `run_bytes` bytes
// in all) and returns the interval indexes, in increasing order and each in
// (0, intervals.size()), where the run is cut. Each candidate split of a
// stretch of intervals, each side holding at least kMinPieceBlocks blocks,
// is scored by the tests of the uniformity battery (core/uniformity.h) as
// two-sample tests: the chi-square test of homogeneity of the two sides'
// byte counts (the 2 x 256 table), and the likelihood-ratio test of the
// 2 x 2 table of each bit-level count against its trials (one bits of all
// bits, differing neighbouring bits of bit pairs, differing bits of
// neighbouring bytes of the bits compared, lumpy chunks of chunks), where
// the intervals carry the battery's sums of all their bytes and a test's
// expected counts are at least 10 in each cell. A test's best split is
// taken when random data would give a statistic as large with probability
// below kSplitFalseAlarm / (5 x the number of splits looked at): the byte
// counts' split first, else the one of smallest p. Counts and sums of one
// distribution throughout give no cut (but for that chance). The search is
// seeded binary segmentation: windows of every scale, so that a short piece
// between two alike, which no split of the whole shows well, stands out in
// a window holding one of its edges. Runs of more than kCoarseIntervals
// intervals are searched on groups of intervals first, each cut then
// placed among the intervals around it by the test that found it. Pieces
// may be as short as kMinPieceBlocks blocks: merging the short ones away
// is the caller's (map/piece_merge.h).
//
// The statistics are exact functions of the counts and sums: every count
// of a stretch is a whole number below 2^53 and every way of summing them
// here gives it exactly, so the result does not depend on the way taken.
#ifndef SKORVAN_MAP_CHANGE_POINTS_H_
#define SKORVAN_MAP_CHANGE_POINTS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "map/run_intervals.h"

namespace skorvan {

// Runs of more intervals than this are searched in groups first.
inline constexpr std::size_t kCoarseIntervals = 256;

std::vector<std::size_t> FindChangePoints(const std::vector<RunInterval>& intervals,
                                          std::uint64_t unit_blocks, std::uint64_t blocks,
                                          std::uint64_t run_bytes);

}  // namespace skorvan

#endif  // SKORVAN_MAP_CHANGE_POINTS_H_
