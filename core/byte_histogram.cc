// SPDX-License-Identifier: Apache-2.0
#include "core/byte_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skorvan {
namespace {

// Counts the `length` bytes at `p` (a multiple of 8) 8 at a time: byte k of
// each word adds 1 to cell(k, its value), and a word of one value adds 8 at
// once to cell(word index % 8, the value). The caller keeps the counters
// from overflowing. The word is loaded whole only to find one value; its
// bytes are loaded one by one, which takes half the instructions of
// shifting them out of it.
template <typename Cell>
void CountWords(const std::uint8_t* p, std::size_t length, Cell cell) {
  constexpr std::uint64_t kEveryByte = 0x0101010101010101;
  for (std::size_t i = 0; i < length; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    const std::uint64_t first = w & 0xff;
    if (w == first * kEveryByte) {
      auto& counter = cell((i >> 3) % 8, first);
      counter = static_cast<std::remove_reference_t<decltype(counter)>>(counter + 8);
      continue;
    }
    ++cell(0, p[i]);
    ++cell(1, p[i + 1]);
    ++cell(2, p[i + 2]);
    ++cell(3, p[i + 3]);
    ++cell(4, p[i + 4]);
    ++cell(5, p[i + 5]);
    ++cell(6, p[i + 6]);
    ++cell(7, p[i + 7]);
  }
}

// CountWords into kTables tables of Counter, byte k of a word in table
// k % kTables.
template <std::size_t kTables, typename Counter>
void CountWords(const std::uint8_t* p, std::size_t length, Counter (&table)[kTables][256]) {
  CountWords(p, length, [&table](std::size_t k, std::uint64_t value) -> Counter& {
    return table[k % kTables][value];
  });
}

}  // namespace

std::uint64_t ByteHistogram::Total() const {
  return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
}

void CountBytes(std::span<const std::uint8_t> bytes, ByteHistogram& histogram) {
  // Short inputs go straight into the 64-bit counts: setting up the tables
  // below would cost more than it saves.
  constexpr std::size_t kShort = 1024;
  if (bytes.size() < kShort) {
    for (const std::uint8_t b : bytes) ++histogram.counts[b];
    return;
  }
  // Bytes are taken 8 at a time. Byte k of each 8-byte word is counted in
  // table k, so equal bytes close together (zeros in machine code, the high
  // bytes of addresses) rarely make one increment wait for another, and a
  // word that holds a single value (zeros, padding) is added in one step.
  // The counters are 16 bits wide, so that the eight tables take no more
  // room in the cache than four of 32-bit counters. In 8 consecutive words a
  // counter gains at most 7 + 8 = 15, so a chunk of 32768 words adds at most
  // 61440 to it; the tables are folded into the 64-bit totals after each.
  constexpr std::size_t kChunk = std::size_t{8} << 15;
  const std::uint8_t* p = bytes.data();
  const std::size_t words_end = bytes.size() & ~std::size_t{7};
  std::size_t i = 0;
  while (i < words_end) {
    const std::size_t stop = std::min(words_end, i + kChunk);
    std::uint16_t table[8][256] = {};
    CountWords(p + i, stop - i, table);
    i = stop;
    for (std::size_t v = 0; v < 256; ++v) {
      std::uint64_t sum = 0;
      for (const auto& t : table) sum += t[v];
      histogram.counts[v] += sum;
    }
  }
  for (; i < bytes.size(); ++i) ++histogram.counts[p[i]];
}

namespace {

// Counts one block of at most 65535 bytes in kTables tables of Counter
// (cleared here; the caller makes sure no counter can wrap), writes the
// 256 counts to `counts` and returns the sum of their squares. A value's
// counters are summed in 16 bits, eight values to a vector register.
template <std::size_t kTables, typename Counter>
std::uint32_t CountBlock(std::span<const std::uint8_t> bytes,
                         std::array<std::uint32_t, 256>& counts) {
  alignas(16) Counter table[kTables][256] = {};
  const std::uint8_t* p = bytes.data();
  const std::size_t words_end = bytes.size() & ~std::size_t{7};
  CountWords(p, words_end, table);
  for (std::size_t i = words_end; i < bytes.size(); ++i) ++table[i % kTables][p[i]];
  std::uint32_t sum_of_squares = 0;
  for (std::size_t v = 0; v < 256; ++v) {
    std::uint16_t c = 0;
    for (std::size_t k = 0; k < kTables; ++k) c = static_cast<std::uint16_t>(c + table[k][v]);
    counts[v] = c;
    sum_of_squares += std::uint32_t{c} * c;
  }
  return sum_of_squares;
}

}  // namespace

std::uint32_t CountShortBlock(std::span<const std::uint8_t> bytes,
                              std::array<std::uint32_t, 256>& counts) {
  // Four tables of 16-bit counters (2 KiB, cheap to clear per block); byte k
  // of each 8-byte word goes to table k % 4, and a word of one value adds 8
  // at once. A table receives at most a quarter of the bytes plus 8, and a
  // value's four counters together at most kShortBlockMax.
  static_assert(kShortBlockMax <= 0xffff);
  return CountBlock<4, std::uint16_t>(bytes, counts);
}

std::uint32_t CountSmallBlock(std::span<const std::uint8_t> bytes,
                              std::array<std::uint32_t, 256>& counts) {
  // Eight 8-bit counters a value, one per byte position in a word: byte k
  // of each word counts in cell 8 v + k of its value v, and a word of one
  // value adds 8 to cell 8 v + (word index % 8) instead. Of W words a cell
  // so receives at most W + 7 * ceil(W / 8), 240 for a whole
  // kSmallBlockMax, which 8 bits hold. Equal bytes at distance 4 (zeros in
  // machine code) land in different cells, so one increment seldom waits
  // for another; and a value's eight counters lie side by side, so that
  // summing them is one vector instruction for two values.
  static_assert(kSmallBlockMax == 1024);
  alignas(16) std::uint8_t cells[256 * 8] = {};
  const std::uint8_t* p = bytes.data();
  const std::size_t words_end = bytes.size() & ~std::size_t{7};
  CountWords(p, words_end, [&cells](std::size_t k, std::uint64_t value) -> std::uint8_t& {
    return cells[value * 8 + k];
  });
  for (std::size_t i = words_end; i < bytes.size(); ++i) ++cells[p[i] * 8 + i % 8];
#if defined(__SSE2__)
  // psadbw sums each value's eight counters into the low 16 bits of a
  // 64-bit lane; two such results pack (as 32-bit lanes, each below 2^15)
  // into four counts, and pmaddwd squares them.
  const __m128i zero = _mm_setzero_si128();
  __m128i squares = zero;
  for (std::size_t v = 0; v < 256; v += 4) {
    const auto* at = reinterpret_cast<const __m128i*>(cells + v * 8);
    const __m128i four = _mm_packs_epi32(_mm_sad_epu8(_mm_load_si128(at), zero),
                                         _mm_sad_epu8(_mm_load_si128(at + 1), zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(counts.data() + v), four);
    squares = _mm_add_epi32(squares, _mm_madd_epi16(four, four));
  }
  squares = _mm_add_epi32(squares, _mm_shuffle_epi32(squares, 0x4e));
  squares = _mm_add_epi32(squares, _mm_shuffle_epi32(squares, 0xb1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(squares));
#else
  std::uint32_t sum_of_squares = 0;
  for (std::size_t v = 0; v < 256; ++v) {
    std::uint32_t c = 0;
    for (std::size_t k = 0; k < 8; ++k) c += cells[v * 8 + k];
    counts[v] = c;
    sum_of_squares += c * c;
  }
  return sum_of_squares;
#endif
}

void ClearHistogram(ByteHistogram& histogram) { histogram.counts.fill(0); }

double HistogramEntropy(const ByteHistogram& histogram, double n) {
  // The terms p * log2(p) of the counts met so far, kept per thread for as
  // long as `n` stays the same: runs of sections of one size (and the
  // class, which takes the entropy again) repeat them. A kept term is the
  // value computed the first time, so the sum is the same to the last bit.
  constexpr std::size_t kKeptTerms = std::size_t{1} << 16;
  thread_local double kept_length = -1;
  thread_local std::vector<double> kept;
  if (!(n == kept_length)) {
    kept_length = n;
    kept.assign(n >= 1 && n < kKeptTerms ? static_cast<std::size_t>(n) + 1 : kKeptTerms + 1,
                std::numeric_limits<double>::quiet_NaN());
  }
  double h = 0.0;
  for (std::uint64_t count : histogram.counts) {
    if (count == 0) continue;
    const bool keep = count < kept.size();
    if (keep && !std::isnan(kept[count])) {
      h = h - kept[count];
      continue;
    }
    const double p = static_cast<double>(count) / n;
    const double term = p * (std::log(p) / std::log(2.0));
    if (keep) kept[count] = term;
    h = h - term;
  }
  return h;
}

double HistogramMean(const ByteHistogram& histogram) {
  return static_cast<double>(histogram.Total()) * 0.00390625;
}

double HistogramStdDev(const ByteHistogram& histogram) {
  const double mean = HistogramMean(histogram);
  double sum = 0.0;
  for (std::uint64_t count : histogram.counts) {
    const double d = static_cast<double>(count) - mean;
    sum += d * d;
  }
  return std::sqrt(sum / 255.0);
}

}  // namespace skorvan
