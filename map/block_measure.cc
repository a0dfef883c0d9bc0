// SPDX-License-Identifier: Apache-2.0
#include "map/block_measure.h"

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <vector>

#include "map/entropy_map.h"

namespace skorvan {
namespace {

// Block sizes up to this get a table of c * log2(c).
constexpr std::uint64_t kTableBlockLimit = 65536;

bool Near(double value, double threshold, double margin) {
  return std::abs(value - threshold) <= margin;
}

}  // namespace

double BlockMeasure::CompressedFrom() {
  static const double from = [] {
    const boost::math::chi_squared distribution(255.0);
    return boost::math::quantile(boost::math::complement(distribution, kCompressedPBelow));
  }();
  return from;
}

BlockMeasure::BlockMeasure(std::uint64_t block_size)
    : block_size_(block_size), log2_block_(std::log2(static_cast<double>(block_size))) {
  // The table is the same for every map: made once per process, so that a
  // scan of many small files does not remake it each time.
  static const std::vector<double> c_log2_c = [] {
    std::vector<double> table(kTableBlockLimit + 1);
    for (std::size_t c = 1; c <= kTableBlockLimit; ++c) {
      table[c] = static_cast<double>(c) * std::log2(static_cast<double>(c));
    }
    return table;
  }();
  if (block_size_ <= kTableBlockLimit) c_log2_c_ = c_log2_c.data();
  high_from_ = HighEntropyThreshold(block_size_);
}

void BlockMeasure::Measure(const std::array<std::uint32_t, 256>& counts, std::uint64_t length,
                           std::uint64_t sum_of_squares, MapBlock& block) const {
  const bool full = length == block_size_;
  // The counts sum to the length, so their squares sum to its square only
  // when one value fills the block.
  const bool constant = sum_of_squares == length * length;
  double sum_c_log2_c = 0;
  if (c_log2_c_ != nullptr) {
    // Eight sums, so that the additions do not wait on one another.
    double part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const double* table = c_log2_c_;
    for (std::size_t v = 0; v < 256; v += 8) {
      for (std::size_t k = 0; k < 8; ++k) part[k] += table[counts[v + k]];
    }
    sum_c_log2_c = ((part[0] + part[1]) + (part[2] + part[3])) +
                   ((part[4] + part[5]) + (part[6] + part[7]));
  } else if (!constant) {
    for (const std::uint32_t count : counts) {
      if (count > 0) {
        const auto c = static_cast<double>(count);
        sum_c_log2_c += c * std::log2(c);
      }
    }
  }
  const auto n = static_cast<double>(length);
  block.length = length;
  block.sum_of_squares = sum_of_squares;
  if (constant) {
    block.entropy = 0;
  } else {
    const double log2_n = full ? log2_block_ : std::log2(n);
    block.entropy = std::clamp(log2_n - sum_c_log2_c / n, 0.0, 8.0);
  }
  block.chi_square = std::max(0.0, static_cast<double>(sum_of_squares) * 256.0 / n - n);
  block.data_class = Classify(counts, length, constant, block.entropy, block.chi_square);
}

DataClass BlockMeasure::Classify(const std::array<std::uint32_t, 256>& counts,
                                 std::uint64_t length, bool constant, double entropy,
                                 double chi_square) const {
  if (constant) return DataClass::kConstant;
  const double high_from = length == block_size_ ? high_from_ : HighEntropyThreshold(length);
  const double compressed_from = CompressedFrom();
  const bool undecided =
      Near(entropy, kLowEntropyBelow, ClassMargin::kEntropy) ||
      Near(entropy, high_from, ClassMargin::kEntropy) ||
      (entropy >= high_from &&
       Near(chi_square, compressed_from, compressed_from * ClassMargin::kChiSquareShare));
  if (undecided) {
    ByteHistogram histogram;
    std::copy(counts.begin(), counts.end(), histogram.counts.begin());
    return ClassifyCounts(histogram).value_or(DataClass::kConstant);
  }
  if (entropy < kLowEntropyBelow) return DataClass::kLow;
  if (entropy < high_from) return DataClass::kMedium;
  return chi_square > compressed_from ? DataClass::kCompressed : DataClass::kRandom;
}

}  // namespace skorvan
