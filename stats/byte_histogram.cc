#include "stats/byte_histogram.h"

#include <cmath>
#include <numeric>

namespace skorvan {

std::uint64_t ByteHistogram::Total() const {
  return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
}

void CountBytes(std::span<const std::uint8_t> bytes, ByteHistogram& histogram) {
  // Four tables of 32-bit counters: consecutive bytes of one value land in
  // different tables, so a long run does not serialise on one counter.
  // Chunks stay below 2^32 bytes so that no 32-bit counter can overflow.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const std::size_t n = bytes.size() < kChunk ? bytes.size() : kChunk;
    std::uint32_t table[4][256] = {};
    const std::uint8_t* p = bytes.data();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      ++table[0][p[i]];
      ++table[1][p[i + 1]];
      ++table[2][p[i + 2]];
      ++table[3][p[i + 3]];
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
