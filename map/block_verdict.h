// SPDX-License-Identifier: Apache-2.0
// The uniformity battery (core/uniformity.h) on the map's high-entropy
// blocks, at the cost of a few comparisons a block. No I/O here.
//
// Holm's smallest adjusted p value is kUniformityTests times the smallest
// raw one, so the battery rejects uniformity exactly where some test's own
// p value is below kUniformityLevel / kUniformityTests. Each test's p value
// is a monotone function of its count (further from half, or more lumpy
// chunks, is smaller), so that is a count beyond a critical value, found
// once per block length from the same p value functions (an exact search,
// not an approximation); the byte-count test's statistic is compared with
// the chi-square quantile, and a block whose statistic lies within the
// rounding margin of it is decided by the battery itself. The p values
// themselves, for the JSON document, are cached by (test, trials, count).
#ifndef SKORVAN_MAP_BLOCK_VERDICT_H_
#define SKORVAN_MAP_BLOCK_VERDICT_H_

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "core/uniformity.h"

namespace skorvan {

// What the battery needs of a block beyond its counts.
struct BlockUniformity {
  std::uint64_t length = 0;
  std::uint64_t ones = 0;
  std::uint64_t transitions = 0, byte_changes = 0, chunks = 0, lumpy_chunks = 0;
  double chi_square = 0;
};

// The count of one bits in bytes with these counts.
std::uint64_t OnesOfCounts(const std::uint32_t* counts);
BlockUniformity MakeBlockUniformity(const std::uint32_t* counts, const UniformitySums& sums,
                                    double chi_square);

class BlockVerdict {
 public:
  // Whether the battery rejects uniformity for the block.
  bool Rejects(const BlockUniformity& u);
  // The battery's family-wise p value, as TestUniformity gives it.
  double FamilyP(const BlockUniformity& u);

 private:
  struct Critical {
    std::uint64_t length;
    // A two-sided count k rejects where k <= low or k >= trials - low
    // (low = -1: never); lumpy chunks reject from `lumpy` on.
    std::int64_t ones_low, transitions_low, changes_low;
    std::uint64_t chunks, lumpy;
  };
  const Critical& CriticalFor(std::uint64_t length, std::uint64_t chunks);
  double CachedP(int test, std::uint64_t trials, std::uint64_t count);

  std::vector<Critical> critical_;
  std::map<std::array<std::uint64_t, 3>, double> p_;
};

}  // namespace skorvan

#endif  // SKORVAN_MAP_BLOCK_VERDICT_H_
