// SPDX-License-Identifier: Apache-2.0
// The change-point search (map/change_points.h) and the merging of pieces
// (map/piece_merge.h) on synthetic counts: intervals whose bytes are drawn
// from known distributions by a seeded generator, so that where the
// distribution changes is known exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "map/change_points.h"
#include "map/entropy_map.h"
#include "map/piece_merge.h"
#include "map/run_intervals.h"
#include "tests/test_support.h"

namespace skorvan {
namespace {

using test_support::Seeded;

constexpr std::uint64_t kBlock = 1024;

// Where a piece's bytes come from: uniform over the 256 values, or a
// skewed distribution (values below 128 three times as likely as the
// rest) that is still dense, as compressed data is.
enum class Source { kUniform, kSkewed };

struct Stretch {
  Source source;
  std::size_t blocks;
};

// One interval a block: each block's 1 KiB drawn from its stretch's source.
std::vector<RunInterval> Intervals(const std::vector<Stretch>& stretches, std::uint64_t seed) {
  Seeded random(seed);
  std::vector<RunInterval> intervals;
  for (const Stretch& stretch : stretches) {
    for (std::size_t b = 0; b < stretch.blocks; ++b) {
      RunInterval interval{};
      for (std::uint64_t i = 0; i < kBlock; ++i) {
        const std::uint64_t r = random.Next();
        std::size_t value = r & 0xFF;
        // Skewed: a value of the upper half is, with probability 2/3, moved
        // into the lower half.
        if (stretch.source == Source::kSkewed && value >= 128 && (r >> 8) % 3 != 0) value -= 128;
        ++interval.counts[value];
      }
      interval.entropy_sum = interval.entropy_min = interval.entropy_max = 7.8;
      intervals.push_back(interval);
    }
  }
  return intervals;
}

// The same blocks in an IntervalRun, sealed; the blocks from
// `compressed_from` to `compressed_to` marked as blocks the battery rejects.
IntervalRun SealedRun(const std::vector<Stretch>& stretches, std::uint64_t seed,
                      std::size_t compressed_from = 0, std::size_t compressed_to = 0) {
  IntervalRun run;
  run.Start();
  std::size_t block = 0;
  for (const RunInterval& interval : Intervals(stretches, seed)) {
    const bool compressed = block >= compressed_from && block < compressed_to;
    run.Add(kBlock, 7.8, interval.counts, UniformitySums{}, compressed);
    ++block;
  }
  run.Seal();
  return run;
}

// Blocks whose byte counts are uniform but whose neighbouring bytes are
// alike: each byte, with chance 1/8, is the one before with one bit flipped,
// else a fresh uniform byte. Only the bit-level tests see it.
enum class Bits { kUniform, kAlikeNeighbours };

struct BitStretch {
  Bits bits;
  std::size_t blocks;
};

// One interval a block, with its counts, its battery's sums taken from its
// bytes (or none, `with_sums` false) and how many of its blocks the
// battery rejects (none: these tests do not need it).
std::vector<RunInterval> BitIntervals(const std::vector<BitStretch>& stretches,
                                      std::uint64_t seed, bool with_sums) {
  Seeded random(seed);
  std::vector<RunInterval> intervals;
  std::uint8_t previous = 0;
  for (const BitStretch& stretch : stretches) {
    for (std::size_t b = 0; b < stretch.blocks; ++b) {
      std::vector<std::uint8_t> bytes(kBlock);
      for (std::uint8_t& byte : bytes) {
        const std::uint64_t r = random.Next();
        byte = stretch.bits == Bits::kAlikeNeighbours && (r >> 8) % 8 == 0
                   ? static_cast<std::uint8_t>(previous ^ (1u << ((r >> 16) % 8)))
                   : static_cast<std::uint8_t>(r);
        previous = byte;
      }
      RunInterval interval{};
      for (const std::uint8_t byte : bytes) ++interval.counts[byte];
      if (with_sums) AddUniformity(bytes, interval.sums);
      interval.entropy_sum = interval.entropy_min = interval.entropy_max = 7.8;
      intervals.push_back(interval);
    }
  }
  return intervals;
}

std::vector<std::size_t> Cuts(const std::vector<RunInterval>& intervals) {
  return FindChangePoints(intervals, 1, intervals.size(), intervals.size() * kBlock);
}

// Each cut found lies within `slack` intervals of the one expected.
void ExpectCutsNear(const std::vector<std::size_t>& found, const std::vector<std::size_t>& expected,
                    std::size_t slack) {
  std::string listed;
  for (const std::size_t cut : found) {
    listed += ' ';
    listed += std::to_string(cut);
  }
  ASSERT_EQ(found.size(), expected.size()) << "cuts:" << listed;
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_LE(static_cast<std::size_t>(std::llabs(static_cast<long long>(found[i]) -
                                                  static_cast<long long>(expected[i]))),
              slack)
        << "cut " << i << " at " << found[i] << ", expected " << expected[i];
  }
}

TEST(ChangePointsTest, OneStepIsFoundWhereItIs) {
  for (const std::uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    ExpectCutsNear(Cuts(Intervals({{Source::kUniform, 120}, {Source::kSkewed, 80}}, seed)), {120},
                   2);
    ExpectCutsNear(Cuts(Intervals({{Source::kSkewed, 37}, {Source::kUniform, 163}}, seed)), {37},
                   2);
  }
}

TEST(ChangePointsTest, AShortPieceBetweenAlikeNeighboursIsFound) {
  // 20 blocks of skewed data between two long uniform stretches: no single
  // split of the whole run shows it well; the windows of smaller scales do.
  for (const std::uint64_t seed : {4, 5, 6}) {
    SCOPED_TRACE(seed);
    const std::vector<RunInterval> intervals =
        Intervals({{Source::kUniform, 100}, {Source::kSkewed, 20}, {Source::kUniform, 130}}, seed);
    ExpectCutsNear(Cuts(intervals), {100, 120}, 2);
  }
}

TEST(ChangePointsTest, OneDistributionThroughoutGivesNoCut) {
  for (const std::uint64_t seed : {7, 8, 9, 10}) {
    SCOPED_TRACE(seed);
    EXPECT_TRUE(Cuts(Intervals({{Source::kUniform, 250}}, seed)).empty());
    EXPECT_TRUE(Cuts(Intervals({{Source::kSkewed, 250}}, seed)).empty());
  }
  // Too short to split: fewer than 2 * kMinPieceBlocks blocks.
  EXPECT_TRUE(Cuts(Intervals({{Source::kUniform, 2}, {Source::kSkewed, 1}}, 11)).empty());
  EXPECT_TRUE(Cuts({}).empty());
}

TEST(ChangePointsTest, AChangeOnlyTheBitLevelTestsSeeIsFound) {
  // 24 blocks of alike neighbours between uniform stretches: the byte
  // counts are uniform throughout, so without the battery's sums there is
  // no cut; with them the byte-changes test finds both edges.
  for (const std::uint64_t seed : {21, 22, 23}) {
    SCOPED_TRACE(seed);
    const std::vector<BitStretch> stretches{
        {Bits::kUniform, 100}, {Bits::kAlikeNeighbours, 24}, {Bits::kUniform, 130}};
    EXPECT_TRUE(Cuts(BitIntervals(stretches, seed, /*with_sums=*/false)).empty());
    ExpectCutsNear(Cuts(BitIntervals(stretches, seed, /*with_sums=*/true)), {100, 124}, 2);
    // Uniform bits throughout: no cut with the sums either.
    EXPECT_TRUE(Cuts(BitIntervals({{Bits::kUniform, 254}}, seed, true)).empty());
  }
  // More than kCoarseIntervals intervals: found in groups, placed by the
  // test that found it.
  const std::vector<RunInterval> intervals = BitIntervals(
      {{Bits::kUniform, 400}, {Bits::kAlikeNeighbours, 120}, {Bits::kUniform, 300}}, 24, true);
  const std::vector<std::size_t> cuts = Cuts(intervals);
  for (const std::size_t change : {400u, 520u}) {
    EXPECT_TRUE(std::any_of(cuts.begin(), cuts.end(), [&](std::size_t cut) {
      return cut + 2 >= change && cut <= change + 2;
    })) << change;
  }
}

TEST(ChangePointsTest, LongRunsAreSearchedInGroupsAndPlacedAmongTheIntervals) {
  // More than kCoarseIntervals intervals: the coarse search, then the
  // placement among the intervals around each cut. A group that holds a
  // change can be cut on both of its sides: every cut lies next to a
  // change, each change has one, and the short pieces between merge away.
  const IntervalRun run =
      SealedRun({{Source::kUniform, 700}, {Source::kSkewed, 400}, {Source::kUniform, 300}}, 12);
  ASSERT_GT(run.intervals().size(), kCoarseIntervals);
  const std::vector<std::size_t> cuts = Cuts(run.intervals());
  for (const std::size_t change : {700u, 1100u}) {
    EXPECT_TRUE(std::any_of(cuts.begin(), cuts.end(), [&](std::size_t cut) {
      return cut + 2 >= change && cut <= change + 2;
    })) << change;
  }
  for (const std::size_t cut : cuts) {
    EXPECT_TRUE((cut + 8 >= 700 && cut <= 708) || (cut + 8 >= 1100 && cut <= 1108)) << cut;
  }
  const std::vector<RunPiece> pieces = MergePieces(run, cuts);
  ASSERT_EQ(pieces.size(), 3u);
  ExpectCutsNear({pieces[0].b, pieces[1].b}, {700, 1100}, 2);
  EXPECT_EQ(pieces[1].data_class, DataClass::kCompressed);
}

// The pieces between the cuts of the three-stretch run merge into three
// regions of alternating classes; a short stray piece joins a neighbour.
TEST(PieceMergeTest, PiecesBecomeRegionsOfAlternatingClasses) {
  const IntervalRun run =
      SealedRun({{Source::kUniform, 100}, {Source::kSkewed, 60}, {Source::kUniform, 100}}, 13);
  ASSERT_EQ(run.intervals().size(), 260u);
  // The true cuts, and one stray cut inside the first stretch (4 blocks
  // from its start): the stray piece is of the same class and merges back.
  const std::vector<RunPiece> pieces = MergePieces(run, {4, 100, 160});
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].a, 0u);
  EXPECT_EQ(pieces[0].b, 100u);
  EXPECT_EQ(pieces[1].b, 160u);
  EXPECT_EQ(pieces[2].b, 260u);
  EXPECT_EQ(pieces[0].data_class, DataClass::kRandom);
  EXPECT_EQ(pieces[1].data_class, DataClass::kCompressed);
  EXPECT_EQ(pieces[2].data_class, DataClass::kRandom);
  // No cuts: the run is one piece.
  const std::vector<RunPiece> whole = MergePieces(run, {});
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].b, 260u);
}

// A short piece joins a neighbour only where the neighbour keeps its class
// and a random result holds no more compressed blocks than chance gives.
TEST(PieceMergeTest, AShortPieceStaysWhereAJoinWouldContradictItsBlocks) {
  struct Case {
    const char* name;
    std::size_t middle_blocks;  // skewed, each rejected by the battery
    std::size_t pieces;
  };
  for (const Case& c : {
           // Joining 10 KiB of skewed bytes makes either neighbour compressed.
           Case{"ten blocks", 10, 3},
           // 3 KiB does not: the result stays random, and 3 compressed
           // blocks of 203 are within chance.
           Case{"three blocks", 3, 1},
       }) {
    SCOPED_TRACE(c.name);
    const IntervalRun run = SealedRun(
        {{Source::kUniform, 100}, {Source::kSkewed, c.middle_blocks}, {Source::kUniform, 100}},
        14, 100, 100 + c.middle_blocks);
    const std::vector<RunPiece> pieces = MergePieces(run, {100, 100 + c.middle_blocks});
    ASSERT_EQ(pieces.size(), c.pieces);
    if (c.pieces == 3) {
      EXPECT_EQ(pieces[1].a, 100u);
      EXPECT_EQ(pieces[1].b, 100 + c.middle_blocks);
      EXPECT_EQ(pieces[1].data_class, DataClass::kCompressed);
    }
    for (const RunPiece& piece : pieces) {
      if (piece.data_class != DataClass::kRandom) continue;
      EXPECT_TRUE(BlocksWithinChance(run.CompressedBlocks(piece.a, piece.b),
                                     run.BlocksBefore(piece.b) - run.BlocksBefore(piece.a)));
    }
  }
  EXPECT_TRUE(BlocksWithinChance(0, 0));
  EXPECT_TRUE(BlocksWithinChance(2, 1000));
  EXPECT_FALSE(BlocksWithinChance(8, 110));
}

}  // namespace
}  // namespace skorvan
