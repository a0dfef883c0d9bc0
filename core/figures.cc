// SPDX-License-Identifier: Apache-2.0
#include "core/figures.h"

#include <cmath>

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
  // The figures come from two passes over the 256 counts (files of many
  // small sections measure hundreds of thousands of histograms): the first
  // takes what needs only the counts, the second what needs their mean.
  // Each sum is taken in the order of the byte values and with the same
  // operations as the single figures above, so the results are the same to
  // the last bit.
  ByteFigures f;
  std::uint64_t total = 0, values = 0;
  int present = 0;
  for (unsigned v = 0; v < 256; ++v) {
    const std::uint64_t count = histogram.counts[v];
    total += count;
    present += count != 0;
    values += count * v;  // exact below 2^56 bytes; ByteMean beyond
  }
  if (total == 0) return f;
  const bool narrow = total < (std::uint64_t{1} << 56);
  const double mean = static_cast<double>(total) * 0.00390625;  // HistogramMean
  const double expected = static_cast<double>(total) / 256.0;  // the same value
  double deviations = 0, chi_square = 0;
  for (const std::uint64_t count : histogram.counts) {
    const double d = static_cast<double>(count) - mean;
    deviations += d * d;
    chi_square += d * d / expected;
  }

  const double entropy = HistogramEntropy(histogram, entropy_length);
  f.entropy = entropy;
  f.entropy_percent = EntropyPercent(entropy);
  f.redundancy_percent = Redundancy(entropy);
  f.counts_mean = mean;
  f.counts_stddev = std::sqrt(deviations / 255.0);
  f.chi_square = chi_square;
  f.chi_square_p = ChiSquareUpperTail(chi_square);
  f.byte_mean = narrow ? static_cast<double>(values) / static_cast<double>(total) : ByteMean(histogram);
  if (sequence != nullptr) {
    f.serial_correlation = SerialCorrelation(histogram, *sequence);
    f.monte_carlo_pi = MonteCarloPi(*sequence);
  }
  // The class is judged on the entropy over the bytes counted: the one
  // taken above when that is the length it was taken over.
  const double counted_entropy = entropy_length == static_cast<double>(total)
                                     ? entropy
                                     : HistogramEntropy(histogram, static_cast<double>(total));
  f.data_class = ClassifyFigures(total, present == 1, counted_entropy, f.chi_square_p);
  return f;
}

}  // namespace skorvan
