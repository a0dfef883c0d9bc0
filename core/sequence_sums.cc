// SPDX-License-Identifier: Apache-2.0
#include "core/sequence_sums.h"

#include <algorithm>

namespace skorvan {
namespace {

std::uint64_t Be24(const std::uint8_t* p) {
  return (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[1]} << 8) | p[2];
}

std::uint64_t GroupHit(const std::uint8_t* group) { return MonteCarloHit(Be24(group), Be24(group + 3)); }

}  // namespace

void AddSequence(std::span<const std::uint8_t> bytes, SequenceSums& sums) {
  if (bytes.empty()) return;
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();

  // Pairs: the one across the join, then those inside. The products are
  // summed 64 bits wide in chunks (a chunk of 2^40 pairs cannot overflow).
  if (sums.length == 0) {
    sums.first = p[0];
  } else {
    sums.adjacent_products += std::uint32_t{sums.last} * p[0];
  }
  constexpr std::size_t kChunk = std::size_t{1} << 40;
  for (std::size_t start = 0; start + 1 < n; start += kChunk) {
    const std::size_t stop = std::min(n - 1, start + kChunk);
    std::uint64_t products = 0;
    for (std::size_t i = start; i < stop; ++i) products += std::uint32_t{p[i]} * p[i + 1];
    sums.adjacent_products += products;
  }

  // Groups: finish the waiting one, take whole ones in place, keep the rest.
  std::size_t i = 0;
  const auto waiting = static_cast<std::size_t>(sums.length % 6);
  if (waiting != 0) {
    const std::size_t take = std::min(6 - waiting, n);
    std::copy_n(p, take, sums.partial.begin() + static_cast<std::ptrdiff_t>(waiting));
    i = take;
    if (waiting + take == 6) {
      ++sums.groups;
      sums.inside += GroupHit(sums.partial.data());
    }
  }
  const std::size_t whole_groups = (n - i) / 6;
  std::uint64_t inside = 0;
  for (std::size_t g = 0; g < whole_groups; ++g, i += 6) inside += GroupHit(p + i);
  sums.groups += whole_groups;
  sums.inside += inside;
  std::copy(p + i, p + n, sums.partial.begin());

  sums.length += n;
  sums.last = p[n - 1];
}

}  // namespace skorvan
