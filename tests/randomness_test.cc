// SPDX-License-Identifier: Apache-2.0
// Chi-square, its p value and the data classes. Expected p values come from
// an independent computation: the regularised upper incomplete gamma
// function Q(255/2, x/2), evaluated with mpmath at 30 digits.
#include <gtest/gtest.h>

#include <cmath>

#include "core/data_class.h"
#include "core/randomness.h"

namespace skorvan {
namespace {

TEST(RandomnessTest, UpperTailMatchesIncompleteGamma) {
  struct Case {
    double statistic;
    double p;
  };
  const Case cases[] = {
      {200.0, 0.995425444541951895},  {255.0, 0.488222521770406343},
      {284.3, 0.100259792540461384},  {310.457, 0.0100004021869794814},
      {330.52, 0.000999967794485877788}, {400.0, 1.66000252441245177e-8},
      {1000.0, 9.37847734365839805e-89}, {2000.0, 6.87959020114152422e-268},
      {2200.0, 4.35133647187748409e-306},
  };
  for (const Case& c : cases) {
    const std::optional<double> p = ChiSquareUpperTail(c.statistic);
    ASSERT_TRUE(p.has_value()) << c.statistic;
    EXPECT_NEAR(*p / c.p, 1.0, 1e-9) << c.statistic;
  }
  // Beyond about 2295 the tail is below the smallest double (mpmath gives
  // 1.1e-683 at 4096): exactly 0, however far out.
  for (const double statistic : {2400.0, 4095.9, 4096.0, 1e6, 1e300}) {
    EXPECT_EQ(ChiSquareUpperTail(statistic), 0.0) << statistic;
  }
  EXPECT_EQ(ChiSquareUpperTail(0.0), 1.0);
  EXPECT_FALSE(ChiSquareUpperTail(-1.0).has_value());
  EXPECT_FALSE(ChiSquareUpperTail(NAN).has_value());
  EXPECT_FALSE(ChiSquareUpperTail(INFINITY).has_value());
}

TEST(RandomnessTest, ChiSquareOfClosedForms) {
  ByteHistogram empty;
  EXPECT_FALSE(ChiSquare(empty).has_value());
  EXPECT_FALSE(ChiSquareP(empty).has_value());

  ByteHistogram uniform;
  uniform.counts.fill(4);
  EXPECT_EQ(ChiSquare(uniform), 0.0);
  EXPECT_EQ(ChiSquareP(uniform), 1.0);

  // n bytes of one value: (n - n/256)^2/(n/256) + 255 * (n/256) = 255 n.
  ByteHistogram constant;
  constant.counts[0x41] = 1000;
  EXPECT_NEAR(*ChiSquare(constant), 255.0 * 1000, 1e-6);
  EXPECT_LT(*ChiSquareP(constant), 1e-300);
}

TEST(DataClassTest, ClassesOfSimpleHistograms) {
  ByteHistogram empty;
  EXPECT_FALSE(ClassifyCounts(empty).has_value());

  ByteHistogram zeros;
  zeros.counts[0] = 4096;
  EXPECT_EQ(ClassifyCounts(zeros), DataClass::kConstant);

  ByteHistogram two_values;  // 1 bit per byte
  two_values.counts[0] = 2048;
  two_values.counts[0xFF] = 2048;
  EXPECT_EQ(ClassifyCounts(two_values), DataClass::kLow);

  ByteHistogram letters;  // 26 equally likely values: 4.7 bits
  for (int v = 'a'; v <= 'z'; ++v) letters.counts[static_cast<std::size_t>(v)] = 100;
  EXPECT_EQ(ClassifyCounts(letters), DataClass::kMedium);

  ByteHistogram uniform;
  uniform.counts.fill(256);
  EXPECT_EQ(ClassifyCounts(uniform), DataClass::kRandom);

  // Dense but uneven: every value, the low half twice as often.
  ByteHistogram uneven;
  for (std::size_t v = 0; v < 256; ++v) uneven.counts[v] = v < 128 ? 2000 : 1000;
  EXPECT_EQ(ClassifyCounts(uneven), DataClass::kCompressed);

  for (const auto& [data_class, name] :
       {std::pair{DataClass::kConstant, "constant"}, std::pair{DataClass::kLow, "low"},
        std::pair{DataClass::kMedium, "medium"}, std::pair{DataClass::kCompressed, "compressed"},
        std::pair{DataClass::kRandom, "random"}}) {
    EXPECT_EQ(DataClassName(data_class), name);
  }
}

}  // namespace
}  // namespace skorvan

namespace skorvan {
namespace {

// The expected entropy of n uniform random bytes, summed here over the
// binomial distribution of one value's count with the pmf built by its
// recurrence P(c + 1) = P(c) (n - c) / (c + 1) (1/255), in long double.
double ExpectedRandomEntropy(std::uint64_t n) {
  long double pmf = std::pow(255.0L / 256.0L, static_cast<long double>(n));  // P(0)
  long double expected = 0;
  for (std::uint64_t c = 0; c < n && c < 2000; ++c) {
    pmf = pmf * static_cast<long double>(n - c) / static_cast<long double>(c + 1) / 255.0L;
    const long double k = static_cast<long double>(c + 1);
    expected += pmf * k * std::log2(k);
  }
  const long double count = static_cast<long double>(n);
  return static_cast<double>(std::log2(count) - 256.0L / count * expected);
}

TEST(DataClassTest, HighThresholdAllowsForShortRuns) {
  for (const std::uint64_t n : {64u, 256u, 1024u, 4096u, 4097u, 16384u, 65536u}) {
    EXPECT_NEAR(8.0 - RandomEntropyDeficit(n), ExpectedRandomEntropy(n), 4e-5) << n;
    EXPECT_NEAR(HighEntropyThreshold(n), kHighEntropyFrom - RandomEntropyDeficit(n), 1e-12);
  }
  EXPECT_EQ(HighEntropyThreshold(63), kHighEntropyFrom);
  EXPECT_NEAR(HighEntropyThreshold(std::uint64_t{1} << 30), kHighEntropyFrom, 1e-6);

  // 256 bytes with 200 distinct values (entropy 7.55): random data of that
  // length, although below 7.2 would not be; at 64 KiB the same spread is
  // uniform counts and random too, and text-like spread stays medium.
  ByteHistogram short_random;
  for (std::size_t v = 0; v < 200; ++v) short_random.counts[v] = v < 56 ? 2 : 1;
  EXPECT_GT(HistogramEntropy(short_random, 256), 7.5);
  EXPECT_EQ(ClassifyCounts(short_random), DataClass::kRandom);
  ByteHistogram spread;  // 100 values: 6.6 bits
  for (std::size_t v = 0; v < 100; ++v) spread.counts[v] = 10;
  EXPECT_EQ(ClassifyCounts(spread), DataClass::kMedium);
}

}  // namespace
}  // namespace skorvan
