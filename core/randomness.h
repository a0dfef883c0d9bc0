// SPDX-License-Identifier: Apache-2.0
// Figures that tell random bytes from merely dense ones. No I/O here.
//
// The chi-square statistic of a histogram is taken over its 256 counts with
// N/256 expected for each, N the counts' total:
//   chi_square = sum over v of (c_v - N/256)^2 / (N/256).
// Its p value is the probability that N uniformly random bytes give a larger
// statistic: the upper tail of the chi-square distribution with 255 degrees
// of freedom, computed by Boost.Math. Random data has p spread evenly over
// (0, 1); compressed data, whose counts are dense but measurably uneven, has
// p near 0 once there are enough bytes. Neither figure is defined for an
// empty histogram.
#ifndef SKORVAN_CORE_RANDOMNESS_H_
#define SKORVAN_CORE_RANDOMNESS_H_

#include <optional>

#include "core/byte_histogram.h"

namespace skorvan {

// The chi-square statistic; nullopt for an empty histogram.
std::optional<double> ChiSquare(const ByteHistogram& histogram);

// P(X > statistic) for X chi-square distributed with 255 degrees of
// freedom. A negative or non-finite statistic gives nullopt.
std::optional<double> ChiSquareUpperTail(double statistic);

// The p value of a histogram's counts: ChiSquareUpperTail(ChiSquare(h)).
std::optional<double> ChiSquareP(const ByteHistogram& histogram);

}  // namespace skorvan

#endif  // SKORVAN_CORE_RANDOMNESS_H_
