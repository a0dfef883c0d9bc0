// SPDX-License-Identifier: Apache-2.0
// Sums over the order of the bytes, for the figures that counts alone cannot
// give: the serial correlation and the Monte Carlo value of pi. No I/O here.
//
// SequenceSums takes a byte stream in pieces of any length (AddSequence);
// every sum is exact and independent of how the stream was cut:
//   adjacent_products  sum of b[i] * b[i + 1] over the consecutive pairs
//                      (the pair of the last byte with the first is added
//                      when the figure is taken, not here);
//   groups, inside     successive 6-byte groups from the start of the
//                      stream: x = b0 b1 b2 and y = b3 b4 b5 read as 24-bit
//                      big-endian numbers, inside when
//                      x^2 + y^2 <= (2^24 - 1)^2 (a point on the circle is
//                      inside); bytes of an unfinished group wait in
//                      `partial`.
// These are the definitions of the `ent` program's serial correlation and
// Monte Carlo figures (see core/figures.h for the figures themselves).
//
// The MD5 digest can gather the same sums in its rounds (digest/md5.h); the
// two must agree exactly, and the tests hold them to it.
#ifndef SKORVAN_CORE_SEQUENCE_SUMS_H_
#define SKORVAN_CORE_SEQUENCE_SUMS_H_

#include <array>
#include <cstdint>
#include <span>

namespace skorvan {

// Monte Carlo: the squared radius of the circle, (2^24 - 1)^2.
inline constexpr std::uint64_t kMonteCarloRadiusSquared =
    ((std::uint64_t{1} << 24) - 1) * ((std::uint64_t{1} << 24) - 1);

// 1 when the point (x, y), each below 2^24, lies inside the circle or on it.
// Without a branch (the outcome of random points cannot be predicted):
// R^2 - (x^2 + y^2) wraps round to a number with the top bit set exactly
// when the point lies outside, since x^2 + y^2 < 2^49.
inline constexpr std::uint64_t MonteCarloHit(std::uint64_t x, std::uint64_t y) {
  return 1 - ((kMonteCarloRadiusSquared - (x * x + y * y)) >> 63);
}

struct SequenceSums {
  std::uint64_t length = 0;  // bytes taken so far
  unsigned __int128 adjacent_products = 0;
  std::uint64_t groups = 0;
  std::uint64_t inside = 0;
  std::uint8_t first = 0;  // the first byte, once length > 0
  std::uint8_t last = 0;   // the latest byte, once length > 0
  std::array<std::uint8_t, 6> partial{};  // the first length % 6 bytes of an unfinished group
};

// Adds `bytes` to the end of the stream. Any length, including 0.
void AddSequence(std::span<const std::uint8_t> bytes, SequenceSums& sums);

}  // namespace skorvan

#endif  // SKORVAN_CORE_SEQUENCE_SUMS_H_
