// SPDX-License-Identifier: Apache-2.0
#include "core/byte_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace skorvan {
namespace {

ByteHistogram Of(const std::string& bytes) {
  ByteHistogram h;
  CountBytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, h);
  return h;
}

TEST(ByteHistogramTest, CellsFollowHighAndLowNibble) {
  const ByteHistogram h = Of(std::string("\x00\x4a\x4a\xff", 4));
  EXPECT_EQ(h.Count(0, 0), 1u);
  EXPECT_EQ(h.Count(4, 10), 2u);
  EXPECT_EQ(h.Count(15, 15), 1u);
  EXPECT_EQ(h.Total(), 4u);
}

TEST(ByteHistogramTest, CountingAccumulatesAndClears) {
  ByteHistogram h = Of("ab");
  CountBytes({reinterpret_cast<const std::uint8_t*>("ac"), 2}, h);
  EXPECT_EQ(h.counts['a'], 2u);
  EXPECT_EQ(h.counts['b'], 1u);
  EXPECT_EQ(h.counts['c'], 1u);
  CountBytes({}, h);
  EXPECT_EQ(h.Total(), 4u);
  ClearHistogram(h);
  EXPECT_EQ(h, ByteHistogram{});
}

TEST(ByteHistogramTest, BlockwiseCountingEqualsOneShot) {
  std::mt19937 rng(1);
  std::vector<std::uint8_t> bytes(100003);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 7);  // long runs too
  ByteHistogram whole, pieces;
  CountBytes(bytes, whole);
  for (std::size_t at = 0; at < bytes.size(); at += 4097) {
    CountBytes(std::span(bytes).subspan(at, std::min<std::size_t>(4097, bytes.size() - at)),
               pieces);
  }
  EXPECT_EQ(whole, pieces);
  EXPECT_EQ(whole.Total(), bytes.size());
}

// Every path through the counting loop: short inputs, whole words of one
// value, runs that start and end inside a word, tails, and spans that do
// not start on a word boundary.
TEST(ByteHistogramTest, CountingMatchesOneByOneCount) {
  std::mt19937 rng(3);
  std::vector<std::uint8_t> random(70000);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> runs(70000);
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<std::uint8_t>((i / 13) % 3);
  const std::vector<std::uint8_t> zeros(70000, 0);
  const struct {
    const char* name;
    const std::vector<std::uint8_t>& bytes;
  } kData[] = {{"random", random}, {"runs", runs}, {"zeros", zeros}};
  for (const auto& d : kData) {
    for (std::size_t start : {0, 1, 3, 7}) {
      for (std::size_t length : {0, 1, 8, 1023, 1024, 1025, 4099, 69990}) {
        const auto bytes = std::span(d.bytes).subspan(start, length);
        ByteHistogram expected, counted;
        for (std::uint8_t b : bytes) ++expected.counts[b];
        CountBytes(bytes, counted);
        EXPECT_EQ(counted, expected) << d.name << " at " << start << " length " << length;
      }
    }
  }
}

// The most one counter can gain between folds: in every 8 words one word of
// zeros lands whole on the counter of 0 in the first table, and the other 7
// words each add a zero there too. Counted in narrow counters that were not
// folded in time, this would wrap.
TEST(ByteHistogramTest, CountingDoesNotOverflowOnTheWorstPattern) {
  std::vector<std::uint8_t> bytes((std::size_t{1} << 20) + 5, 1);
  for (std::size_t word = 0; word * 8 + 8 <= bytes.size(); ++word) {
    if (word % 8 == 0)
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(word * 8), 8, 0);
    else
      bytes[word * 8] = 0;
  }
  ByteHistogram expected, counted;
  for (std::uint8_t b : bytes) ++expected.counts[b];
  CountBytes(bytes, counted);
  EXPECT_EQ(counted, expected);
}

// The per-block counters, against a one-by-one count: every length up to
// their limit on random bytes, runs and one value, and the patterns that
// put the most of one value into one narrow counter (whole words of zeros
// landing on one table, plus a zero in each other word).
TEST(ByteHistogramTest, BlockCountersMatchOneByOneCount) {
  std::mt19937 rng(5);
  std::vector<std::uint8_t> random(kShortBlockMax);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> runs(kShortBlockMax);
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<std::uint8_t>((i / 13) % 3);
  const std::vector<std::uint8_t> ones(kShortBlockMax, 0xff);
  auto worst_for = [](std::size_t tables) {
    std::vector<std::uint8_t> bytes(kShortBlockMax, 1);
    for (std::size_t word = 0; word * 8 < bytes.size(); ++word) {
      if (word % tables == 0) {
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(word * 8), 8, 0);
      } else {
        bytes[word * 8] = 0;
      }
    }
    return bytes;
  };
  const std::vector<std::uint8_t> worst4 = worst_for(4), worst8 = worst_for(8);
  const struct {
    const char* name;
    const std::vector<std::uint8_t>& bytes;
  } kData[] = {{"random", random}, {"runs", runs},     {"0xff", ones},
               {"worst for 4 tables", worst4}, {"worst for 8 tables", worst8}};
  using Counter = std::uint32_t (*)(std::span<const std::uint8_t>, std::array<std::uint32_t, 256>&);
  const struct {
    const char* name;
    Counter count;
    std::size_t limit;
  } kCounters[] = {{"CountShortBlock", CountShortBlock, kShortBlockMax},
                   {"CountSmallBlock", CountSmallBlock, kSmallBlockMax}};
  for (const auto& counter : kCounters) {
    for (const auto& d : kData) {
      std::array<std::uint32_t, 256> counted;
      counted.fill(7);  // replaced, not added to
      for (std::size_t length = 0; length <= counter.limit;
           length += length < 1100 ? 1 : 997) {
        const auto bytes = std::span(d.bytes).first(length);
        std::array<std::uint32_t, 256> expected{};
        for (std::uint8_t b : bytes) ++expected[b];
        std::uint64_t squares = 0;
        for (std::uint32_t c : expected) squares += std::uint64_t{c} * c;
        const std::uint32_t sum_of_squares = counter.count(bytes, counted);
        ASSERT_EQ(counted, expected) << counter.name << " " << d.name << " length " << length;
        ASSERT_EQ(sum_of_squares, squares) << counter.name << " " << d.name << " length " << length;
      }
      // The limit itself, whatever the step above reached.
      const auto whole = std::span(d.bytes).first(counter.limit);
      std::array<std::uint32_t, 256> expected{};
      for (std::uint8_t b : whole) ++expected[b];
      counter.count(whole, counted);
      EXPECT_EQ(counted, expected) << counter.name << " " << d.name << " at the limit";
    }
  }
}

// Closed-form cases: the expected figures follow from the definitions.
TEST(ByteHistogramTest, StatisticsOfKnownTables) {
  const struct {
    const char* name;
    std::string bytes;
    double entropy, mean, stddev;
  } kCases[] = {
      {"empty", "", 0.0, 0.0, 0.0},
      {"one value", std::string(1000, 'x'), 0.0, 1000.0 / 256,
       std::sqrt((std::pow(1000 - 1000.0 / 256, 2) + 255 * std::pow(1000.0 / 256, 2)) / 255)},
      {"two values once each", std::string("\x00\xff", 2), 1.0, 2.0 / 256,
       std::sqrt((2 * std::pow(1 - 2.0 / 256, 2) + 254 * std::pow(2.0 / 256, 2)) / 255)},
      {"aab", "aab", -(2.0 / 3 * std::log2(2.0 / 3) + 1.0 / 3 * std::log2(1.0 / 3)), 3.0 / 256,
       0.139535},
  };
  for (const auto& c : kCases) {
    const ByteHistogram h = Of(c.bytes);
    const double n = static_cast<double>(c.bytes.size());
    EXPECT_NEAR(HistogramEntropy(h, n), c.entropy, 1e-12) << c.name;
    EXPECT_NEAR(HistogramMean(h), c.mean, 1e-12) << c.name;
    EXPECT_NEAR(HistogramStdDev(h), c.stddev, 1e-6) << c.name;
  }
}

TEST(ByteHistogramTest, EveryValueEquallyOftenIsMaximal) {
  std::string bytes;
  for (int k = 0; k < 3; ++k)
    for (int v = 0; v < 256; ++v) bytes += static_cast<char>(v);
  const ByteHistogram h = Of(bytes);
  EXPECT_EQ(HistogramEntropy(h, 768), 8.0);
  EXPECT_EQ(EntropyPercent(8.0), 100.0);
  EXPECT_EQ(Redundancy(8.0), 0.0);
  EXPECT_EQ(HistogramMean(h), 3.0);
  EXPECT_EQ(HistogramStdDev(h), 0.0);
}

TEST(ByteHistogramTest, AllZeroTableHasZeroEntropyForAnyDivisor) {
  const ByteHistogram h;
  for (double n : {0.0, 1.0, 1e9}) EXPECT_EQ(HistogramEntropy(h, n), 0.0);
}

TEST(ByteHistogramTest, CountsBeyondThirtyTwoBits) {
  ByteHistogram h;
  h.counts[0] = (std::uint64_t{5} << 30);  // a 5 GiB file of zeros
  EXPECT_EQ(HistogramMean(h), 20971520.0);
  EXPECT_EQ(HistogramEntropy(h, static_cast<double>(h.counts[0])), 0.0);
}

}  // namespace
}  // namespace skorvan
