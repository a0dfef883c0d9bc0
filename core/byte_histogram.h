// SPDX-License-Identifier: Apache-2.0
// The byte histogram and the statistics computed from it. No I/O here.
//
// A ByteHistogram holds how often each of the 256 byte values occurs, as
// exact 64-bit counts. Seen as a 16 x 16 grid, the row is the high four bits
// of the byte value and the column the low four bits, so byte v is cell v in
// row-major order.
//
// The statistics reproduce a fixed double-precision recipe, so that figures
// agree to the last printed digit for any file below 2^53 bytes:
//   entropy   H = -sum over non-zero cells of p * (ln p / ln 2), p = c / n,
//               cells taken in order 0..255; an all-zero table gives 0
//               whatever n is;
//   mean      = (sum of the counts) * (1 / 256);
//   std. dev. = sqrt(sum of (c - mean)^2 / 255)  (divisor 255, not 256).
#ifndef SKORVAN_CORE_BYTE_HISTOGRAM_H_
#define SKORVAN_CORE_BYTE_HISTOGRAM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace skorvan {

struct ByteHistogram {
  std::array<std::uint64_t, 256> counts{};

  std::uint64_t Count(int row, int column) const {
    return counts[static_cast<std::size_t>(row * 16 + column)];
  }
  // Sum of all 256 counts.
  std::uint64_t Total() const;

  friend bool operator==(const ByteHistogram&, const ByteHistogram&) = default;
};

// Adds every byte of `bytes` to `histogram`. Any length, including 0.
void CountBytes(std::span<const std::uint8_t> bytes, ByteHistogram& histogram);

// The counts of one short block (at most kShortBlockMax bytes), replacing
// what `counts` held, and returns the sum of their squares (at most the
// length squared, 2^30): for measuring many small blocks one after another,
// where CountBytes's setup per call would cost more than the counting.
inline constexpr std::size_t kShortBlockMax = 32768;
std::uint32_t CountShortBlock(std::span<const std::uint8_t> bytes,
                              std::array<std::uint32_t, 256>& counts);

// The same for a block of at most kSmallBlockMax bytes, counted in eight
// 8-bit counters a value: faster than CountShortBlock where equal bytes lie
// close together (machine code, text, tables), about as fast on random bytes.
inline constexpr std::size_t kSmallBlockMax = 1024;
std::uint32_t CountSmallBlock(std::span<const std::uint8_t> bytes,
                              std::array<std::uint32_t, 256>& counts);

// Sets all 256 counts to 0.
void ClearHistogram(ByteHistogram& histogram);

// Shannon entropy in bits per byte, each probability taken as count / n.
// When the counts sum to n the result lies in [0, 8].
double HistogramEntropy(const ByteHistogram& histogram, double n);

// Entropy as a percentage of the 8-bit maximum, and the redundancy that is
// left; both from the unrounded entropy.
inline double EntropyPercent(double entropy) { return entropy * 12.5; }
inline double Redundancy(double entropy) { return 100.0 - entropy * 12.5; }

// Arithmetic mean and standard deviation (divisor 255) of the 256 counts.
double HistogramMean(const ByteHistogram& histogram);
double HistogramStdDev(const ByteHistogram& histogram);

}  // namespace skorvan

#endif  // SKORVAN_CORE_BYTE_HISTOGRAM_H_
