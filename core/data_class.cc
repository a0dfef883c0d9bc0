// SPDX-License-Identifier: Apache-2.0
#include "core/data_class.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "core/randomness.h"

namespace skorvan {

double RandomEntropyDeficit(std::uint64_t n) {
  if (n <= 1) return 8.0;
  const double count = static_cast<double>(n);
  if (n > 4096) {
    // The first two terms of the bias of the plug-in estimate for 256
    // equally likely values: within 4e-5 bits of the sum below from 4 KiB on.
    return (255.0 / (2.0 * count) + 65535.0 / (12.0 * count * count)) / std::log(2.0);
  }
  // E[H] = log2 n - (256 / n) E[c log2 c], c binomial(n, 1/256): summed
  // over c within 12 standard deviations of the mean, where all but a
  // negligible part of the probability lies.
  const double q = 1.0 / 256.0;
  const double mean = count * q, sd = std::sqrt(count * q * (1 - q));
  const auto first = static_cast<std::uint64_t>(std::max(1.0, mean - 12 * sd - 8));
  const auto last = static_cast<std::uint64_t>(std::min(count, mean + 12 * sd + 8));
  // lgamma_r: std::lgamma stores the sign in the global signgam, which
  // jobs measuring files at once would write together.
  const auto log_gamma = [](double x) {
    int sign = 0;
    return ::lgamma_r(x, &sign);
  };
  double expected = 0;
  for (std::uint64_t c = first; c <= last; ++c) {
    const double k = static_cast<double>(c);
    const double log_pmf = log_gamma(count + 1) - log_gamma(k + 1) - log_gamma(count - k + 1) +
                           k * std::log(q) + (count - k) * std::log1p(-q);
    expected += std::exp(log_pmf) * k * std::log2(k);
  }
  return 8.0 - (std::log2(count) - 256.0 / count * expected);
}

double HighEntropyThreshold(std::uint64_t n) {
  if (n < 64) return kHighEntropyFrom;
  if (n > 4096) return kHighEntropyFrom - RandomEntropyDeficit(n);
  // The sum over the binomial costs a few microseconds: each length's
  // threshold is computed once per process (files of many small sections
  // ask for the same few lengths again and again). A slot that two threads
  // fill at once gets the same value from both.
  static std::array<std::atomic<double>, 4097> known{};  // 0: not yet computed
  double threshold = known[n].load(std::memory_order_relaxed);
  if (threshold == 0.0) {
    threshold = kHighEntropyFrom - RandomEntropyDeficit(n);
    known[n].store(threshold, std::memory_order_relaxed);
  }
  return threshold;
}

std::optional<DataClass> ClassifyFigures(std::uint64_t total, bool one_value, double entropy,
                                         std::optional<double> chi_square_p) {
  if (total == 0) return std::nullopt;
  if (one_value) return DataClass::kConstant;
  if (entropy < kLowEntropyBelow) return DataClass::kLow;
  if (entropy < HighEntropyThreshold(total)) return DataClass::kMedium;
  return HighEntropyClass(chi_square_p);
}

Verdict ClassifyUniformity(const ByteHistogram& histogram, const UniformitySums* sums) {
  const std::optional<DataClass> by_counts = ClassifyCounts(histogram);
  if (!by_counts || !IsHighEntropyClass(*by_counts) || sums == nullptr) return {by_counts, std::nullopt};
  const std::optional<double> p = UniformityP(histogram, *sums);
  if (!p) return {by_counts, std::nullopt};
  return {*p < kUniformityLevel ? DataClass::kCompressed : DataClass::kRandom, p};
}

std::optional<DataClass> ClassifyCounts(const ByteHistogram& histogram) {
  const std::uint64_t total = histogram.Total();
  if (total == 0) return std::nullopt;
  const bool one_value =
      std::count(histogram.counts.begin(), histogram.counts.end(), total) == 1;
  const double entropy = HistogramEntropy(histogram, static_cast<double>(total));
  // The p value costs a chi-square distribution: taken only when needed.
  if (one_value || entropy < HighEntropyThreshold(total)) {
    return ClassifyFigures(total, one_value, entropy, std::nullopt);
  }
  return ClassifyFigures(total, one_value, entropy, ChiSquareP(histogram));
}

DataClass HighEntropyClass(std::optional<double> p) {
  return p && *p < kCompressedPBelow ? DataClass::kCompressed : DataClass::kRandom;
}

std::string_view DataClassName(DataClass data_class) {
  switch (data_class) {
    case DataClass::kConstant: return "constant";
    case DataClass::kLow: return "low";
    case DataClass::kMedium: return "medium";
    case DataClass::kCompressed: return "compressed";
    case DataClass::kRandom: return "random";
    case DataClass::kStructure: return "structure";
  }
  return "";
}

}  // namespace skorvan
