// SPDX-License-Identifier: Apache-2.0
#include "core/figures.h"

#include "core/randomness.h"

namespace skorvan {
namespace {

using Wide = unsigned __int128;

// Sum of v * c_v and of v^2 * c_v over the 256 counts.
void ValueSums(const ByteHistogram& histogram, Wide& sum, Wide& squares) {
  sum = 0;
  squares = 0;
  for (unsigned v = 0; v < 256; ++v) {
    sum += Wide{histogram.counts[v]} * v;
    squares += Wide{histogram.counts[v]} * (v * v);
  }
}

double ToDouble(Wide value) { return static_cast<double>(value); }

}  // namespace

std::optional<double> ByteMean(const ByteHistogram& histogram) {
  const std::uint64_t total = histogram.Total();
  if (total == 0) return std::nullopt;
  Wide sum, squares;
  ValueSums(histogram, sum, squares);
  return ToDouble(sum) / static_cast<double>(total);
}

std::optional<double> SerialCorrelation(const ByteHistogram& histogram,
                                        const SequenceSums& sequence) {
  const std::uint64_t n = sequence.length;
  if (n == 0) return std::nullopt;
  Wide sum, squares;
  ValueSums(histogram, sum, squares);
  const Wide products = sequence.adjacent_products + Wide{sequence.last} * sequence.first;
  // Exact in 128 bits while n * S2 and S^2 fit: n^2 * 255^2 < 2^127 for
  // n < 2^55. Beyond that, in long double.
  if (n < (std::uint64_t{1} << 55)) {
    const Wide denominator = Wide{n} * squares - sum * sum;  // n^2 variance >= 0
    if (denominator == 0) return std::nullopt;
    const Wide a = Wide{n} * products;
    const Wide b = sum * sum;
    const long double numerator =
        a >= b ? static_cast<long double>(a - b) : -static_cast<long double>(b - a);
    return static_cast<double>(numerator / static_cast<long double>(denominator));
  }
  const long double ln = static_cast<long double>(n);
  const long double ls = static_cast<long double>(sum);
  const long double denominator = ln * static_cast<long double>(squares) - ls * ls;
  if (denominator <= 0) return std::nullopt;
  return static_cast<double>((ln * static_cast<long double>(products) - ls * ls) / denominator);
}

std::optional<double> MonteCarloPi(const SequenceSums& sequence) {
  if (sequence.groups == 0) return std::nullopt;
  return 4.0 * (static_cast<double>(sequence.inside) / static_cast<double>(sequence.groups));
}

ByteFigures MeasureFigures(const ByteHistogram& histogram, double entropy_length,
                           const SequenceSums* sequence) {
  ByteFigures f;
  if (histogram.Total() == 0) return f;
  const double entropy = HistogramEntropy(histogram, entropy_length);
  f.entropy = entropy;
  f.entropy_percent = EntropyPercent(entropy);
  f.redundancy_percent = Redundancy(entropy);
  f.counts_mean = HistogramMean(histogram);
  f.counts_stddev = HistogramStdDev(histogram);
  f.chi_square = ChiSquare(histogram);
  f.chi_square_p = ChiSquareUpperTail(*f.chi_square);  // ChiSquareP, the statistic taken once
  f.byte_mean = ByteMean(histogram);
  if (sequence != nullptr) {
    f.serial_correlation = SerialCorrelation(histogram, *sequence);
    f.monte_carlo_pi = MonteCarloPi(*sequence);
  }
  // The class is judged on the entropy over the bytes counted: the one
  // taken above when that is the length it was taken over.
  f.data_class = entropy_length == static_cast<double>(histogram.Total())
                     ? ClassifyCounts(histogram, entropy, f.chi_square_p)
                     : ClassifyCounts(histogram);
  return f;
}

}  // namespace skorvan
