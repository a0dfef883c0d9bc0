// SPDX-License-Identifier: Apache-2.0
// Every figure of a run of bytes, in one plain value. No I/O here.
//
// ByteFigures is what every result that describes a run of bytes carries
// (the whole file, a range, an ELF or other section, a map region's
// summed counts, a scan record) and what their renderers print: the console shows a few of the figures with
// six significant digits, JSON shows all of them at full precision.
//
//   entropy              bits per byte (core/byte_histogram.h), taken over
//                        the length the caller gives (a section's recorded
//                        size may exceed the bytes its file holds)
//   entropy_percent      entropy x 12.5
//   redundancy_percent   100 - entropy x 12.5
//   counts_mean          mean of the 256 counts (total / 256)
//   counts_stddev        standard deviation of the 256 counts, divisor 255
//   chi_square           over the 256 counts, N/256 expected each
//   chi_square_p         P(chi-square with 255 degrees of freedom > that)
//   byte_mean            arithmetic mean of the byte values
//   serial_correlation   of each byte with the next, the last with the
//                        first: (N S1 - S^2) / (N S2 - S^2), S1 the sum of
//                        the products of the pairs, S the sum of the bytes,
//                        S2 the sum of their squares; undefined when every
//                        byte is equal (including a single byte)
//   monte_carlo_pi       4 x inside / groups (core/sequence_sums.h);
//                        undefined below 6 bytes
//   data_class           core/data_class.h
// The last five follow the `ent` program's definitions. Every figure is
// undefined (nullopt) for a run of no bytes. The two sequence figures are
// given only when the caller has the run's SequenceSums.
#ifndef SKORVAN_CORE_FIGURES_H_
#define SKORVAN_CORE_FIGURES_H_

#include <optional>

#include "core/byte_histogram.h"
#include "core/data_class.h"
#include "core/sequence_sums.h"

namespace skorvan {

// Which figures a measurement takes. The counts' figures cost nothing
// extra; the serial correlation and Monte Carlo sums are gathered only when
// asked for (the JSON forms ask).
enum class SequenceFigures { kSkip, kTake };

struct ByteFigures {
  std::optional<double> entropy;
  std::optional<double> entropy_percent;
  std::optional<double> redundancy_percent;
  std::optional<double> counts_mean;
  std::optional<double> counts_stddev;
  std::optional<double> chi_square;
  std::optional<double> chi_square_p;
  std::optional<double> byte_mean;
  std::optional<double> serial_correlation;
  std::optional<double> monte_carlo_pi;
  std::optional<DataClass> data_class;
};

// The figures of the bytes counted in `histogram`, the entropy taken over
// `entropy_length` bytes; with `sequence` (the sums of the same bytes) the
// serial correlation and Monte Carlo value too.
ByteFigures MeasureFigures(const ByteHistogram& histogram, double entropy_length,
                           const SequenceSums* sequence = nullptr);

// The single figures, each nullopt where it is undefined.
std::optional<double> ByteMean(const ByteHistogram& histogram);
std::optional<double> SerialCorrelation(const ByteHistogram& histogram,
                                        const SequenceSums& sequence);
std::optional<double> MonteCarloPi(const SequenceSums& sequence);

}  // namespace skorvan

#endif  // SKORVAN_CORE_FIGURES_H_
