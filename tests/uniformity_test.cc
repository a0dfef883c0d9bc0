// SPDX-License-Identifier: Apache-2.0
// The uniformity battery's sums and its family-wise adjustment. Its p
// values are checked against scipy by uniformity_check.py.
#include "core/uniformity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace skorvan {
namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() >> 56);
  return bytes;
}

// The sums counted bit by bit, the plainest way there is.
UniformitySums SlowSums(const std::vector<std::uint8_t>& bytes) {
  UniformitySums s;
  s.length = bytes.size();
  int previous_bit = -1;
  int ones = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (int k = 0; k < 8; ++k) {
      const int bit = (bytes[i] >> k) & 1;
      if (previous_bit >= 0 && bit != previous_bit) ++s.transitions;
      previous_bit = bit;
      ones += bit;
      if (i > 0 && bit != ((bytes[i - 1] >> k) & 1)) ++s.byte_changes;
    }
    if ((i + 1) % kChunkBytes == 0) {
      ++s.chunks;
      if (ones - 256 >= kLumpyDeviation || 256 - ones >= kLumpyDeviation) ++s.lumpy_chunks;
      ones = 0;
    }
  }
  s.chunk_ones = static_cast<std::uint32_t>(ones);
  s.chunk_fill = static_cast<std::uint32_t>(bytes.size() % kChunkBytes);
  if (!bytes.empty()) {
    s.first = bytes.front();
    s.last = bytes.back();
  }
  return s;
}

// Lumpy chunks in the bytes below: runs of 0x00 and 0xff bytes make a chunk
// all zeros or all ones.
std::vector<std::uint8_t> MixedBytes() {
  std::vector<std::uint8_t> bytes = RandomBytes(1000, 7);
  for (std::size_t i = 130; i < 260; ++i) bytes[i] = 0xff;
  for (std::size_t i = 500; i < 700; ++i) bytes[i] = 0;
  return bytes;
}

// The battery over `bytes`, counted in one pass.
std::optional<UniformityResult> Battery(const std::vector<std::uint8_t>& bytes) {
  ByteHistogram histogram;
  CountBytes(bytes, histogram);
  UniformitySums sums;
  AddUniformity(bytes, sums);
  return TestUniformity(histogram, sums);
}

// The kernel chosen by measurement is one the processor has, and
// AddUniformity through it gives the sums counted bit by bit.
TEST(UniformitySums, TheChosenKernelIsAvailableAndExact) {
  const UniformityKernel chosen = ChosenUniformityKernel();
  EXPECT_TRUE(UniformityKernelAvailable(chosen));
  EXPECT_EQ(ChosenUniformityKernel(), chosen);
  const std::vector<std::uint8_t> bytes = RandomBytes(100000, 4);
  UniformitySums sums;
  AddUniformity(bytes, sums);
  EXPECT_EQ(sums, SlowSums(bytes));
}

TEST(UniformitySums, AnyCutGivesTheSumsCountedBitByBit) {
  const std::vector<std::uint8_t> inputs[] = {{}, {0x5a}, {0x00, 0xff}, RandomBytes(7, 1),
                                              RandomBytes(64, 2), RandomBytes(1001, 3), MixedBytes()};
  for (const auto kernel : {UniformityKernel::kWords, UniformityKernel::kAvx2, UniformityKernel::kAvx512}) {
    if (!UniformityKernelAvailable(kernel)) continue;
    const auto add = [kernel](std::span<const std::uint8_t> bytes, UniformitySums& sums) {
      AddUniformityWith(kernel, bytes, sums);
    };
    for (const auto& bytes : inputs) {
      const UniformitySums expected = SlowSums(bytes);
      // One piece, and two pieces cut at every offset that matters: before,
      // inside and after a word, a chunk's edge.
      UniformitySums whole;
      add(bytes, whole);
      EXPECT_EQ(whole, expected) << bytes.size() << " bytes, kernel " << static_cast<int>(kernel);
      const std::size_t cuts[] = {1, 3, 8, 9, 63, 64, 65, 200};
      for (const std::size_t cut : cuts) {
        if (cut >= bytes.size()) continue;
        UniformitySums pieces;
        add(std::span(bytes).first(cut), pieces);
        add(std::span(bytes).subspan(cut), pieces);
        EXPECT_EQ(pieces, expected) << bytes.size() << " bytes cut at " << cut << ", kernel "
                                    << static_cast<int>(kernel);
      }
    }
  }
}

TEST(UniformitySums, MergingEqualsOnePassWhenTheFrontIsWholeChunks) {
  const std::vector<std::uint8_t> bytes = MixedBytes();
  const std::size_t cuts[] = {64, 128, 512, 960};
  for (const std::size_t cut : cuts) {
    UniformitySums front, back;
    AddUniformity(std::span(bytes).first(cut), front);
    AddUniformity(std::span(bytes).subspan(cut), back);
    EXPECT_EQ(MergeUniformity(front, back), SlowSums(bytes)) << "cut at " << cut;
  }
  // Elsewhere the pairs across the join still count; the front's unfinished
  // chunk is left out, so one chunk fewer here (1000 bytes: 15 whole chunks
  // in one pass, 1 + 13 when cut at 123).
  UniformitySums front, back;
  AddUniformity(std::span(bytes).first(123), front);
  AddUniformity(std::span(bytes).subspan(123), back);
  const UniformitySums merged = MergeUniformity(front, back);
  const UniformitySums one_pass = SlowSums(bytes);
  EXPECT_EQ(merged.length, one_pass.length);
  EXPECT_EQ(merged.transitions, one_pass.transitions);
  EXPECT_EQ(merged.byte_changes, one_pass.byte_changes);
  EXPECT_EQ(merged.chunks, 14u);
  // Bytes added after the merge continue the back's chunk, whatever the
  // front's length, in every kernel.
  const std::vector<std::uint8_t> more = RandomBytes(300, 5);
  std::vector<std::uint8_t> back_and_more(bytes.begin() + 123, bytes.end());
  back_and_more.insert(back_and_more.end(), more.begin(), more.end());
  const UniformitySums expected = MergeUniformity(front, SlowSums(back_and_more));
  for (const auto kernel : {UniformityKernel::kWords, UniformityKernel::kAvx2, UniformityKernel::kAvx512}) {
    if (!UniformityKernelAvailable(kernel)) continue;
    UniformitySums continued = merged;
    AddUniformityWith(kernel, more, continued);
    EXPECT_EQ(continued, expected) << "kernel " << static_cast<int>(kernel);
  }
  EXPECT_EQ(MergeUniformity(UniformitySums{}, back), back);
  EXPECT_EQ(MergeUniformity(front, UniformitySums{}), front);
}

TEST(Holm, AdjustsAsComputedByHand) {
  struct Case {
    std::vector<double> p, adjusted;
  };
  const Case cases[] = {
      {{}, {}},
      {{0.2}, {0.2}},
      // Sorted 0.01, 0.02, 0.03, 0.04: x4, x3, x2, x1 = 0.04, 0.06, 0.06, 0.04
      // made non-decreasing: 0.04, 0.06, 0.06, 0.06.
      {{0.03, 0.01, 0.04, 0.02}, {0.06, 0.04, 0.06, 0.06}},
      // Capped at 1, ties keep their order.
      {{0.5, 0.5, 0.001}, {1.0, 1.0, 0.003}},
      {{0.0, 0.9, 0.0001, 0.3, 0.01}, {0.0, 0.9, 0.0004, 0.6, 0.03}},
  };
  for (const Case& c : cases) {
    const std::vector<double> adjusted = HolmAdjust(c.p);
    ASSERT_EQ(adjusted.size(), c.adjusted.size());
    for (std::size_t i = 0; i < adjusted.size(); ++i) EXPECT_DOUBLE_EQ(adjusted[i], c.adjusted[i]) << i;
  }
}

TEST(TestUniformity, FamilyPIsTheSmallestHolmAdjustedP) {
  const auto result = Battery(MixedBytes());
  ASSERT_TRUE(result);
  double smallest = 1;
  for (const double p : result->p) smallest = std::min(smallest, p);
  EXPECT_DOUBLE_EQ(result->family_p, std::min(1.0, kUniformityTests * smallest));
  EXPECT_TRUE(result->rejects);
}

TEST(TestUniformity, NoBytesOrCountsOfOtherBytesGiveNoResult) {
  ByteHistogram histogram;
  UniformitySums sums;
  EXPECT_FALSE(TestUniformity(histogram, sums));
  const std::vector<std::uint8_t> bytes = RandomBytes(100, 4);
  CountBytes(bytes, histogram);
  EXPECT_FALSE(TestUniformity(histogram, sums));
  AddUniformity(bytes, sums);
  AddUniformity(bytes, sums);
  EXPECT_FALSE(TestUniformity(histogram, sums));
}

TEST(TestUniformity, OneByteAndOneValueAreDecided) {
  // One zero byte: its 7 bit pairs all equal, p = 2 / 2^7, too little to
  // reject. 4 KiB of zeros: rejected.
  const std::size_t lengths[] = {1, 4096};
  for (const std::size_t n : lengths) {
    const auto result = Battery(std::vector<std::uint8_t>(n, 0x00));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->p[static_cast<int>(UniformityTest::kTransitions)], n == 1 ? 1.0 / 64 : 0.0) << n;
    EXPECT_EQ(result->rejects, n > 1) << n;
  }
}

}  // namespace
}  // namespace skorvan
