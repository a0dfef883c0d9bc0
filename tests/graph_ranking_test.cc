// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include "graph/ranking.h"

namespace skorvan {
namespace {

// The ranking as exchange passes over the counts, byte value order first:
// neighbours swap only when the right one is strictly larger, and the sort
// stops after a pass without a swap (at the latest after 256 passes).
RankedCounts ExchangeSort(const ByteHistogram& histogram) {
  RankedCounts ranked = histogram.counts;
  for (int pass = 0; pass < 256; ++pass) {
    bool swapped = false;
    for (std::size_t k = 0; k < 255; ++k) {
      if (ranked[k + 1] > ranked[k]) {
        std::swap(ranked[k], ranked[k + 1]);
        swapped = true;
      }
    }
    if (!swapped) break;
  }
  return ranked;
}

struct BandSizes {
  int top = 0, middle = 0, bottom = 0;
  bool operator==(const BandSizes&) const = default;
};

BandSizes CountBands(const ByteHistogram& histogram) {
  const RankedCounts ranked = RankByteCounts(histogram);
  BandSizes sizes;
  for (std::uint64_t count : histogram.counts) {
    switch (CountBand(count, ranked)) {
      case Band::kTop:
        ++sizes.top;
        break;
      case Band::kMiddle:
        ++sizes.middle;
        break;
      case Band::kBottom:
        ++sizes.bottom;
        break;
    }
  }
  return sizes;
}

// A histogram in which the first `distinct` byte values occur 1, 2, ...
// `distinct` times (byte value v gets distinct - v) and the others never.
ByteHistogram DistinctValues(int distinct) {
  ByteHistogram h;
  for (int v = 0; v < distinct; ++v)
    h.counts[static_cast<std::size_t>(v)] = static_cast<std::uint64_t>(distinct - v);
  return h;
}

TEST(RankByteCountsTest, OrdersLargestFirstAndMatchesExchangePasses) {
  std::mt19937_64 random(20080410);
  std::vector<ByteHistogram> cases;
  cases.push_back(ByteHistogram{});  // all zero
  ByteHistogram ascending;
  for (std::size_t v = 0; v < 256; ++v) ascending.counts[v] = v;  // worst case: 255 passes
  cases.push_back(ascending);
  for (std::uint64_t spread : {1, 3, 50, 1000000}) {  // few values: many ties
    for (int i = 0; i < 20; ++i) {
      ByteHistogram h;
      for (auto& c : h.counts) c = random() % (spread + 1);
      cases.push_back(h);
    }
  }
  ByteHistogram huge;
  huge.counts.fill(~std::uint64_t{0});
  huge.counts[7] = 0;
  cases.push_back(huge);
  for (const ByteHistogram& h : cases) {
    const RankedCounts ranked = RankByteCounts(h);
    EXPECT_EQ(ranked, ExchangeSort(h));
    EXPECT_TRUE(std::is_sorted(ranked.rbegin(), ranked.rend()));
    EXPECT_TRUE(std::is_permutation(ranked.begin(), ranked.end(), h.counts.begin()));
  }
}

TEST(CountBandTest, BandSizesFollowTheRanksAndTiesGoUp) {
  ByteHistogram all_equal;
  all_equal.counts.fill(4);
  ByteHistogram all_distinct;  // 1..256 in a scrambled order
  for (std::size_t v = 0; v < 256; ++v) all_distinct.counts[v] = (v * 97) % 256 + 1;
  // Positions 84, 85 and 86 hold the same count: all its cells are top.
  ByteHistogram tie_at_85 = DistinctValues(256);  // byte v counts 256 - v
  for (std::size_t v = 80; v < 90; ++v) tie_at_85.counts[v] = 256 - 85;
  // Positions 169, 170 and 171 hold the same count: all its cells are middle.
  ByteHistogram tie_at_170 = DistinctValues(256);
  for (std::size_t v = 165; v < 175; ++v) tie_at_170.counts[v] = 256 - 170;
  // One count at positions 20 to 219, across both limits.
  ByteHistogram wide_tie = DistinctValues(256);
  for (std::size_t v = 20; v < 220; ++v) wide_tie.counts[v] = 100;

  const struct {
    const char* name;
    ByteHistogram histogram;
    BandSizes sizes;
  } kCases[] = {
      {"empty file", ByteHistogram{}, {256, 0, 0}},
      {"all counts equal", all_equal, {256, 0, 0}},
      {"one value", DistinctValues(1), {256, 0, 0}},
      {"85 values", DistinctValues(85), {256, 0, 0}},
      {"86 values", DistinctValues(86), {86, 170, 0}},
      {"170 values", DistinctValues(170), {86, 170, 0}},
      {"171 values", DistinctValues(171), {86, 85, 85}},
      {"200 values", DistinctValues(200), {86, 85, 85}},
      {"256 distinct counts", all_distinct, {86, 85, 85}},
      {"tie across 85", tie_at_85, {90, 81, 85}},
      {"tie across 170", tie_at_170, {86, 89, 81}},
      {"tie across 85 and 170", wide_tie, {200 + 20, 0, 36}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CountBands(c.histogram), c.sizes) << c.name;
  }
}

TEST(CountBandTest, NeverSeenValuesMoveDownAsMoreValuesOccur) {
  const struct {
    int distinct;
    Band unseen;
  } kCases[] = {{1, Band::kTop},      {85, Band::kTop},     {86, Band::kMiddle},
                {170, Band::kMiddle}, {171, Band::kBottom}, {255, Band::kBottom}};
  for (const auto& c : kCases) {
    const ByteHistogram h = DistinctValues(c.distinct);
    EXPECT_EQ(CountBand(0, RankByteCounts(h)), c.unseen) << c.distinct << " values";
  }
}

TEST(CountBandTest, AllDistinctCountsSplitByPosition) {
  ByteHistogram h;
  for (std::size_t v = 0; v < 256; ++v) h.counts[v] = 1000 - v;  // position p holds byte p
  const RankedCounts ranked = RankByteCounts(h);
  for (std::size_t v = 0; v < 256; ++v) {
    const Band expected = v <= 85 ? Band::kTop : v <= 170 ? Band::kMiddle : Band::kBottom;
    EXPECT_EQ(CountBand(h.counts[v], ranked), expected) << "position " << v;
  }
}

TEST(CellColourTest, EachTemplateColoursTheThreeBands) {
  // Byte 0 is top, byte 100 middle, byte 200 bottom.
  ByteHistogram h;
  for (std::size_t v = 0; v < 256; ++v) h.counts[v] = 1000 - v;
  const RankedCounts ranked = RankByteCounts(h);
  const std::array<std::array<const char*, 3>, 7> kExpected{{
      {"5A5A5A", "808080", "BFBFBF"},
      {"7D7D7D", "A3A3A3", "B5B5B5"},
      {"4A452A", "948B54", "C5BE97"},
      {"4F6228", "75923C", "C2D69A"},
      {"3366FF", "6699FF", "99CCFF"},
      {"63BE7B", "B1D68B", "FFEF9C"},
      {"FF7128", "FFB062", "FFEF9C"},
  }};
  std::set<std::string> distinct;
  for (int t = 1; t <= 7; ++t) {
    const auto& want = kExpected[static_cast<std::size_t>(t - 1)];
    EXPECT_EQ(CellColour(h, 0, 0, ranked, t), want[0]) << "template " << t;
    EXPECT_EQ(CellColour(h, 100 / 16, 100 % 16, ranked, t), want[1]) << "template " << t;
    EXPECT_EQ(CellColour(h, 200 / 16, 200 % 16, ranked, t), want[2]) << "template " << t;
    for (int band = 0; band < 3; ++band) distinct.insert(want[static_cast<std::size_t>(band)]);
  }
  EXPECT_EQ(distinct.size(), 20u);
}

TEST(CellColourTest, ReadsTheCellOfRowAndColumn) {
  ByteHistogram h = DistinctValues(256);  // byte v counts 256 - v: lower bytes rank higher
  const RankedCounts ranked = RankByteCounts(h);
  EXPECT_EQ(CellColour(h, 5, 5, ranked, 1), "5A5A5A");    // byte 0x55 = 85: top
  EXPECT_EQ(CellColour(h, 5, 6, ranked, 1), "808080");    // byte 0x56 = 86: middle
  EXPECT_EQ(CellColour(h, 10, 10, ranked, 1), "808080");  // byte 0xAA = 170: middle
  EXPECT_EQ(CellColour(h, 10, 11, ranked, 1), "BFBFBF");  // byte 0xAB = 171: bottom
  EXPECT_EQ(CellColour(h, 15, 15, ranked, 1), "BFBFBF");
}

TEST(CellColourTest, RefusesWhatTheGridDoesNotHave) {
  const ByteHistogram h;
  const RankedCounts ranked = RankByteCounts(h);
  for (int t : {0, 8, -1}) EXPECT_THROW(CellColour(h, 0, 0, ranked, t), std::out_of_range) << t;
  EXPECT_THROW(CellColour(h, 16, 0, ranked, 1), std::out_of_range);
  EXPECT_THROW(CellColour(h, 0, -1, ranked, 1), std::out_of_range);
}

}  // namespace
}  // namespace skorvan
