// SPDX-License-Identifier: Apache-2.0
// The kind of data a run of bytes holds, judged from its byte counts alone.
// No I/O here.
//
//   constant    one byte value only (zero fill, 0xFF fill)
//   low         low entropy: sparse tables, padding with a few values
//   medium      text, machine code, structured tables
//   compressed  high entropy, but the counts are measurably not uniform
//               (deflate, bzip2, zstd, lz4)
//   random      high entropy and uniform counts: encrypted or random data,
//               and LZMA/xz streams, which no byte statistic tells apart
//               from encrypted data
//   structure   a container's header (a firmware image's, an archive
//               member's): never judged from counts; only the map gives it,
//               to the bytes of a header that a container reader proved
//               (map/codec_regions.h)
//
// The thresholds are constants below; the README gives the measurements
// they come from.
#ifndef SKORVAN_CORE_DATA_CLASS_H_
#define SKORVAN_CORE_DATA_CLASS_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/byte_histogram.h"
#include "core/uniformity.h"

namespace skorvan {

enum class DataClass { kConstant, kLow, kMedium, kCompressed, kRandom, kStructure };

inline constexpr int kDataClassCount = 6;

// Whether the bytes per class list `data_class` holding `bytes` bytes: every
// class always, but `structure` only where some bytes are of it, so that an
// input without a container reads as it always has.
inline bool ListedClass(DataClass data_class, std::uint64_t bytes) {
  return data_class != DataClass::kStructure || bytes > 0;
}

// Entropy (bits per byte) below which data is low, and from which long
// runs of data are high (compressed or random).
inline constexpr double kLowEntropyBelow = 3.0;
inline constexpr double kHighEntropyFrom = 7.2;
// High-entropy data whose chi-square p value is below this is compressed.
inline constexpr double kCompressedPBelow = 0.001;

// Short runs of random bytes measure below 8 bits per byte: n uniform
// bytes have an expected entropy of 8 - RandomEntropyDeficit(n) (about
// 0.19 for 1 KiB, 0.045 for 4 KiB, about 255 / (2 n ln 2) for large n). The
// entropy from which n bytes are high is kHighEntropyFrom less that deficit,
// for n from 64 on; shorter runs keep kHighEntropyFrom (they cannot reach
// it, and are too short to tell).
double RandomEntropyDeficit(std::uint64_t n);
double HighEntropyThreshold(std::uint64_t n);

// The class of the bytes counted in `histogram`; nullopt when it is empty.
// One value only: constant; else by entropy (below kLowEntropyBelow: low;
// below HighEntropyThreshold(total): medium); else HighEntropyClass of the
// counts' chi-square p value.
std::optional<DataClass> ClassifyCounts(const ByteHistogram& histogram);

// The same, from figures already taken from the counts (MeasureFigures has
// them all): `total` bytes counted, whether they are of one value only,
// their entropy over `total` and their chi-square p value.
std::optional<DataClass> ClassifyFigures(std::uint64_t total, bool one_value, double entropy,
                                         std::optional<double> chi_square_p);

// The verdict of the uniformity battery (core/uniformity.h) on bytes whose
// counts are `histogram` and whose sums are `sums`: below high entropy as
// ClassifyCounts; at high entropy `compressed` where the battery rejects
// uniformity (family-wise p below kUniformityLevel), `random` otherwise.
// `uniformity_p`, when given, gets the family-wise p value: nullopt below
// high entropy, and where `sums` is nullptr (not gathered: the class is
// then ClassifyCounts's).
struct Verdict {
  std::optional<DataClass> data_class;
  std::optional<double> uniformity_p;
};
Verdict ClassifyUniformity(const ByteHistogram& histogram, const UniformitySums* sums);

// Whether a class is one of high entropy (compressed or random).
inline bool IsHighEntropyClass(DataClass c) {
  return c == DataClass::kCompressed || c == DataClass::kRandom;
}

// The class of high-entropy data from its chi-square p value: compressed
// below kCompressedPBelow, random otherwise (also when p is not known).
DataClass HighEntropyClass(std::optional<double> p);

// "constant", "low", "medium", "compressed", "random", "structure".
std::string_view DataClassName(DataClass data_class);

}  // namespace skorvan

#endif  // SKORVAN_CORE_DATA_CLASS_H_
