#include "core/data_class.h"

#include <algorithm>

#include "core/randomness.h"

namespace skorvan {

std::optional<DataClass> ClassifyCounts(const ByteHistogram& histogram) {
  const std::uint64_t total = histogram.Total();
  if (total == 0) return std::nullopt;
  if (std::count(histogram.counts.begin(), histogram.counts.end(), total) == 1) {
    return DataClass::kConstant;
  }
  const double entropy = HistogramEntropy(histogram, static_cast<double>(total));
  if (entropy < kLowEntropyBelow) return DataClass::kLow;
  if (entropy < kHighEntropyFrom) return DataClass::kMedium;
  const std::optional<double> p = ChiSquareP(histogram);
  return p && *p < kCompressedPBelow ? DataClass::kCompressed : DataClass::kRandom;
}

std::string_view DataClassName(DataClass data_class) {
  switch (data_class) {
    case DataClass::kConstant: return "constant";
    case DataClass::kLow: return "low";
    case DataClass::kMedium: return "medium";
    case DataClass::kCompressed: return "compressed";
    case DataClass::kRandom: return "random";
  }
  return "";
}

}  // namespace skorvan
