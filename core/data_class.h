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
//
// The thresholds are constants below; the README gives the measurements
// they come from.
#ifndef SKORVAN_CORE_DATA_CLASS_H_
#define SKORVAN_CORE_DATA_CLASS_H_

#include <optional>
#include <string_view>

#include "core/byte_histogram.h"

namespace skorvan {

enum class DataClass { kConstant, kLow, kMedium, kCompressed, kRandom };

inline constexpr int kDataClassCount = 5;

// Entropy (bits per byte) below which data is low, and from which it is
// high (compressed or random).
inline constexpr double kLowEntropyBelow = 3.0;
inline constexpr double kHighEntropyFrom = 7.2;
// High-entropy data whose chi-square p value is below this is compressed.
inline constexpr double kCompressedPBelow = 0.001;

// The class of the bytes counted in `histogram`; nullopt when it is empty.
std::optional<DataClass> ClassifyCounts(const ByteHistogram& histogram);

// "constant", "low", "medium", "compressed", "random".
std::string_view DataClassName(DataClass data_class);

}  // namespace skorvan

#endif  // SKORVAN_CORE_DATA_CLASS_H_
