// SPDX-License-Identifier: Apache-2.0
#include "core/randomness.h"

#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>

namespace skorvan {

std::optional<double> ChiSquare(const ByteHistogram& histogram) {
  const std::uint64_t total = histogram.Total();
  if (total == 0) return std::nullopt;
  const double expected = static_cast<double>(total) / 256.0;
  double sum = 0;
  for (const std::uint64_t count : histogram.counts) {
    const double difference = static_cast<double>(count) - expected;
    sum += difference * difference / expected;
  }
  return sum;
}

std::optional<double> ChiSquareUpperTail(double statistic) {
  if (!std::isfinite(statistic) || statistic < 0) return std::nullopt;
  // From about 2295 on the tail is below the smallest double (1e-683 at
  // 4096), and Boost.Math, after a long computation, gives 0: so do we,
  // at once. The statistics of plain data (text, code, tables) lie there.
  if (statistic >= 4096) return 0.0;
  const boost::math::chi_squared distribution(255.0);
  return boost::math::cdf(boost::math::complement(distribution, statistic));
}

std::optional<double> ChiSquareP(const ByteHistogram& histogram) {
  const std::optional<double> statistic = ChiSquare(histogram);
  if (!statistic) return std::nullopt;
  return ChiSquareUpperTail(*statistic);
}

}  // namespace skorvan
