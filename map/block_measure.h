// SPDX-License-Identifier: Apache-2.0
// Block measurement for the entropy map: one block's 256 counts in, its
// figures and class out. No I/O here.
//
// Contract of BlockMeasure::Measure, for a block of `length` bytes (1 to
// the map's block size) whose counts sum to `length` and whose squares sum
// to `sum_of_squares`:
//   entropy     log2 n - (sum over the counts of c log2 c) / n, clamped to
//               [0, 8]; exactly 0 for a block of one byte value;
//   chi_square  sum_of_squares * 256 / n - n, at least 0: the statistic
//               over the 256 counts with n / 256 expected for each;
//   data_class  ClassifyCounts (core/data_class.h) of the counts, always.
// The class is decided on thresholds made once (the entropy bounds, and the
// chi-square statistic at which the p value falls below kCompressedPBelow)
// wherever the block's figures lie further from them than the rounding of
// either way of computing them could move them (kClassMargin below); a
// block within that margin is classed by ClassifyCounts itself. So the map
// never calls into Boost.Math for a block, and never classes a block
// otherwise than -f would class the same bytes.
#ifndef SKORVAN_MAP_BLOCK_MEASURE_H_
#define SKORVAN_MAP_BLOCK_MEASURE_H_

#include <array>
#include <cstdint>

#include "core/data_class.h"

namespace skorvan {

struct MapBlock;

// Figures of a block that lie closer than this to a class threshold (in
// bits per byte for the entropy, as a share of the threshold for the
// chi-square statistic) are classed by ClassifyCounts. Both ways of
// computing the figures round off less than 1e-11 bits and a relative
// 1e-12 of the statistic.
struct ClassMargin {
  static constexpr double kEntropy = 1e-9;
  static constexpr double kChiSquareShare = 1e-6;
};

class BlockMeasure {
 public:
  // `block_size` as the map's (kMinMapBlock to kMaxMapBlock).
  explicit BlockMeasure(std::uint64_t block_size);

  // Sets block.entropy, block.chi_square, block.sum_of_squares,
  // block.length and block.data_class as described above.
  void Measure(const std::array<std::uint32_t, 256>& counts, std::uint64_t length,
               std::uint64_t sum_of_squares, MapBlock& block) const;

  // The class of a block with these figures; `counts` decides where a
  // figure lies within the margin of a threshold.
  DataClass Classify(const std::array<std::uint32_t, 256>& counts, std::uint64_t length,
                     bool constant, double entropy, double chi_square) const;

  // The statistic from which a block's p value is below kCompressedPBelow.
  static double CompressedFrom();

 private:
  std::uint64_t block_size_;
  // c * log2(c) for c up to the block size, when that is at most 64 Ki.
  const double* c_log2_c_ = nullptr;
  double log2_block_ = 0;
  // HighEntropyThreshold of a full block.
  double high_from_ = 0;
};

}  // namespace skorvan

#endif  // SKORVAN_MAP_BLOCK_MEASURE_H_
