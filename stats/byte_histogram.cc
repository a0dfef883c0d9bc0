#include "stats/byte_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace skorvan {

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
  // Four tables of 32-bit counters, folded into the 64-bit totals at the end
  // of each chunk. Neighbouring bytes land in different tables, so a run of
  // one value does not make each increment wait for the one before; an
  // 8-byte word that holds one value only (zeros, padding) is added at once.
  // A chunk stays below 2^32 bytes, so no counter can overflow.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  constexpr std::uint64_t kEveryByte = 0x0101010101010101;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kChunk);
    std::uint32_t table[4][256] = {};
    const std::uint8_t* p = bytes.data();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, sizeof w);
      const std::uint64_t first = w & 0xff;
      if (w == first * kEveryByte) {
        table[(i >> 3) & 3][first] += 8;
        continue;
      }
      ++table[0][w & 0xff];
      ++table[1][(w >> 8) & 0xff];
      ++table[2][(w >> 16) & 0xff];
      ++table[3][(w >> 24) & 0xff];
      ++table[0][(w >> 32) & 0xff];
      ++table[1][(w >> 40) & 0xff];
      ++table[2][(w >> 48) & 0xff];
      ++table[3][w >> 56];
    }
    for (; i < n; ++i) ++table[0][p[i]];
    for (std::size_t v = 0; v < 256; ++v) {
      histogram.counts[v] += std::uint64_t{table[0][v]} + table[1][v] + table[2][v] + table[3][v];
    }
    bytes = bytes.subspan(n);
  }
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
