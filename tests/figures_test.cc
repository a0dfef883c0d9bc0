// SPDX-License-Identifier: Apache-2.0
// The figures of core/figures.h and the sums of core/sequence_sums.h, on
// closed forms worked out by hand and against sums taken by their
// definitions. (Real files are checked against the ent program by
// tests/json_check.py.)
#include "core/figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>
#include <vector>

namespace skorvan {
namespace {

struct Measured {
  ByteHistogram histogram;
  SequenceSums sums;
};

// Counts and sums `bytes`, fed to AddSequence in pieces of `piece` bytes.
Measured Measure(const std::vector<std::uint8_t>& bytes, std::size_t piece) {
  Measured m;
  CountBytes(bytes, m.histogram);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    AddSequence(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)), m.sums);
  }
  return m;
}

TEST(FiguresTest, ClosedForms) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::optional<double> byte_mean, serial_correlation, monte_carlo_pi;
  };
  const Case cases[] = {
      // "ab": pairs 97*98 twice (with the wrap): (2*19012 - 195^2) / (2*19013 - 195^2) = -1.
      {{'a', 'b'}, 97.5, -1.0, std::nullopt},
      // FF FF FF 00 00 00: the point (2^24 - 1, 0) lies on the circle: inside.
      {{0xff, 0xff, 0xff, 0, 0, 0}, 127.5, 1.0 / 3.0, 4.0},
      // Just outside: (2^24 - 1, 1). Pairs 2 * 255^2 + 255 (the wrap),
      // S = 766, S2 = 195076: (6 * 130305 - 766^2) / (6 * 195076 - 766^2).
      {{0xff, 0xff, 0xff, 0, 0, 1}, 766.0 / 6, 195074.0 / 583700, 0.0},
      // All bytes equal, and a single byte: no correlation defined.
      {{7, 7, 7, 7, 7, 7, 7}, 7.0, std::nullopt, 4.0},
      {{200}, 200.0, std::nullopt, std::nullopt},
      // Alternating: perfectly anti-correlated.
      {{0, 255, 0, 255}, 127.5, -1.0, std::nullopt},
  };
  for (const Case& c : cases) {
    const Measured m = Measure(c.bytes, 1);
    const ByteFigures f = MeasureFigures(m.histogram, static_cast<double>(c.bytes.size()), &m.sums);
    ASSERT_EQ(f.byte_mean.has_value(), c.byte_mean.has_value());
    EXPECT_DOUBLE_EQ(*f.byte_mean, *c.byte_mean);
    ASSERT_EQ(f.serial_correlation.has_value(), c.serial_correlation.has_value()) << c.bytes.size();
    if (c.serial_correlation) {
      EXPECT_NEAR(*f.serial_correlation, *c.serial_correlation, 1e-15);
    }
    ASSERT_EQ(f.monte_carlo_pi.has_value(), c.monte_carlo_pi.has_value());
    if (c.monte_carlo_pi) {
      EXPECT_EQ(*f.monte_carlo_pi, *c.monte_carlo_pi);
    }
  }
}

TEST(FiguresTest, NoBytesHaveNoFigures) {
  const ByteHistogram empty;
  const SequenceSums sums;
  const ByteFigures f = MeasureFigures(empty, 0.0, &sums);
  for (const auto& figure : {f.entropy, f.entropy_percent, f.redundancy_percent, f.counts_mean,
                             f.counts_stddev, f.chi_square, f.chi_square_p, f.byte_mean,
                             f.serial_correlation, f.monte_carlo_pi}) {
    EXPECT_FALSE(figure.has_value());
  }
  EXPECT_FALSE(f.data_class.has_value());
  // Without the sums, the sequence figures are not taken at all.
  ByteHistogram one;
  one.counts[1] = 1;
  EXPECT_FALSE(MeasureFigures(one, 1.0).serial_correlation.has_value());
}

TEST(FiguresTest, SumsDoNotDependOnHowTheStreamIsCut) {
  std::mt19937 random(5);
  std::vector<std::uint8_t> bytes(10007);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  // By the definitions, one byte at a time.
  unsigned __int128 products = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) products += bytes[i] * bytes[i + 1];
  std::uint64_t groups = 0, inside = 0;
  for (std::size_t i = 0; i + 6 <= bytes.size(); i += 6, ++groups) {
    const double x = bytes[i] * 65536.0 + bytes[i + 1] * 256.0 + bytes[i + 2];
    const double y = bytes[i + 3] * 65536.0 + bytes[i + 4] * 256.0 + bytes[i + 5];
    inside += x * x + y * y <= 16777215.0 * 16777215.0 ? 1 : 0;
  }
  for (const std::size_t piece : {1, 2, 5, 6, 7, 64, 4096, 10007}) {
    const SequenceSums sums = Measure(bytes, piece).sums;
    EXPECT_TRUE(sums.adjacent_products == products) << piece;
    EXPECT_EQ(sums.groups, groups) << piece;
    EXPECT_EQ(sums.inside, inside) << piece;
    EXPECT_EQ(sums.first, bytes.front());
    EXPECT_EQ(sums.last, bytes.back());
  }
}

// Serial correlation in 128-bit integers stays exact where doubles cancel:
// a long run with one odd byte at the end.
TEST(FiguresTest, SerialCorrelationOfNearlyConstantData) {
  std::vector<std::uint8_t> bytes(1 << 20, 200);
  bytes.back() = 201;
  const Measured m = Measure(bytes, 1 << 16);
  // n S1 - S^2 and n S2 - S^2 by hand, with n = 2^20, k = n - 1 bytes of 200:
  // S = 200k + 201, S2 = 40000k + 40401, S1 = 40000(k - 1) + 2 * 40200.
  const long double n = 1 << 20, k = n - 1;
  const long double s = 200 * k + 201, s2 = 40000 * k + 40401, s1 = 40000 * (k - 1) + 2 * 40200;
  const double expected = static_cast<double>((n * s1 - s * s) / (n * s2 - s * s));
  const std::optional<double> r = SerialCorrelation(m.histogram, m.sums);
  ASSERT_TRUE(r.has_value());
  EXPECT_DOUBLE_EQ(*r, expected);
}

}  // namespace
}  // namespace skorvan
