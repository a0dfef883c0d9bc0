#include "core/byte_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace skorvan {
namespace {

// Counts the `length` bytes at `p` (a multiple of 8) 8 at a time into
// kTables tables of 16-bit counters: byte k of each word goes to table
// k % kTables, and a word of one value adds 8 at once to table
// (word index % kTables). The caller keeps the counters from overflowing.
template <std::size_t kTables, typename Counter>
void CountWords(const std::uint8_t* p, std::size_t length, Counter (&table)[kTables][256]) {
  constexpr std::uint64_t kEveryByte = 0x0101010101010101;
  for (std::size_t i = 0; i < length; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    const std::uint64_t first = w & 0xff;
    if (w == first * kEveryByte) {
      auto& cell = table[(i >> 3) % kTables][first];
      cell = static_cast<Counter>(cell + 8);
      continue;
    }
    ++table[0 % kTables][w & 0xff];
    ++table[1 % kTables][(w >> 8) & 0xff];
    ++table[2 % kTables][(w >> 16) & 0xff];
    ++table[3 % kTables][(w >> 24) & 0xff];
    ++table[4 % kTables][(w >> 32) & 0xff];
    ++table[5 % kTables][(w >> 40) & 0xff];
    ++table[6 % kTables][(w >> 48) & 0xff];
    ++table[7 % kTables][w >> 56];
  }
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
  // Byte k of each word goes to table k, and a word of one value adds 8 to
  // table (word index % 8) instead. Of W words a table so receives at most
  // W + 7 * ceil(W / 8) of one value, 240 for a whole kSmallBlockMax, which
  // its 8-bit counters hold. Equal bytes at distance 4 (zeros in machine
  // code) land in different tables here, so one increment seldom waits
  // for another.
  static_assert(kSmallBlockMax == 1024);
  return CountBlock<8, std::uint8_t>(bytes, counts);
}

void ClearHistogram(ByteHistogram& histogram) { histogram.counts.fill(0); }

double HistogramEntropy(const ByteHistogram& histogram, double n) {
  double h = 0.0;
  for (std::uint64_t count : histogram.counts) {
    if (count == 0) continue;
    const double p = static_cast<double>(count) / n;
    h = h - p * (std::log(p) / std::log(2.0));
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
