// SPDX-License-Identifier: Apache-2.0
// The merging of pieces: a high-entropy run cut at its change points
// becomes its regions. No I/O here.
//
// Contract: MergePieces takes a sealed run and its cuts (interval indexes
// in increasing order, each in (0, intervals.size())) and returns the
// pieces that become regions: they tile the run's intervals in order, each
// classed by HighEntropyClass (core/data_class.h) of its summed counts'
// p value, and no two neighbours share a class. To get there,
// neighbouring pieces of one class are merged (and the merged piece classed
// again); then, while a piece of fewer than kMinKeptPieceBlocks blocks is
// left, the shortest such piece joins a neighbour: the one of its own class
// when only one neighbour has it, else the one whose counts are most alike
// (chi-square test of homogeneity), unless that would make a `random` piece
// holding more `compressed` blocks than chance gives (BlocksWithinChance):
// then it joins the other neighbour, or, where both would, stays. A piece at
// either end of the run whose class differs from its one neighbour stays:
// the run's ends are edges already. With no cuts the run is one piece.
#ifndef SKORVAN_MAP_PIECE_MERGE_H_
#define SKORVAN_MAP_PIECE_MERGE_H_

#include <cstddef>
#include <optional>
#include <vector>

#include "core/data_class.h"
#include "map/run_intervals.h"

namespace skorvan {

struct RunPiece {
  std::size_t a, b;  // intervals [a, b)
  std::optional<double> p;  // chi-square, of the summed counts
  std::optional<double> uniformity_p;  // the battery's, of the summed counts and sums
  DataClass data_class;
};

// A `random` region's blocks agree with it while no more of them are
// `compressed` than uniform bytes give by chance: `compressed` of `blocks`
// blocks is within chance when the chance that `blocks` blocks of uniform
// bytes give that many or more, each on its own with chance
// kUniformityLevel, is at least kBlockShareLevel.
inline constexpr double kBlockShareLevel = 0.001;
bool BlocksWithinChance(std::uint64_t compressed, std::uint64_t blocks);

std::vector<RunPiece> MergePieces(const IntervalRun& run, std::vector<std::size_t> cuts);

// The chi-square statistic of homogeneity of two sets of byte counts (the
// 2 x 256 table): large when they follow different distributions; 0 when
// either is empty.
double HomogeneityStatistic(const ByteHistogram& x, const ByteHistogram& y);

}  // namespace skorvan

#endif  // SKORVAN_MAP_PIECE_MERGE_H_
