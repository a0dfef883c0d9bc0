// SPDX-License-Identifier: Apache-2.0
// The entropy map: a file cut into fixed blocks, each measured and classed,
// and the blocks merged into regions. No I/O here: bytes come in through
// Add() from any reading loop, and every measured block and every finished
// region goes to a MapVisitor as soon as it is known.
//
// Blocks are fixed and do not overlap; the last may be shorter and is
// measured over its own length. A block's class is the one ClassifyCounts
// (core/data_class.h) gives its counts, decided on thresholds made once, so
// that a block costs a table look-up per byte value and no call into
// Boost.Math (map/block_measure.h).
//
// Regions tile the input from 0 to its end, in order:
//   - a run of constant, low or medium blocks of one class is one region;
//   - a run of high-entropy blocks (compressed or random, in any mix) is
//     classed on its summed counts, so that a long deflate stream whose
//     single blocks are inconclusive is found compressed. Where such a run
//     holds a compressed part and a random part, it is split where the
//     statistics change. Change points are found by binary segmentation
//     (map/change_points.h); then pieces of fewer than kMinKeptPieceBlocks
//     blocks join a neighbour (of their own class if only one is, else the
//     most alike; where the neighbour keeps its class and the blocks agree
//     with the result, else the piece stays; a piece at an end of the run
//     that differs from its one neighbour stays), and neighbouring pieces
//     whose summed counts fall into one class are merged, so that a region
//     is split only where the class changes (map/piece_merge.h). A change
//     between parts of at least kMinSideBlocks blocks is found and placed to
//     within two blocks or 8 KiB when the parts' byte distributions are
//     steady up to the edge (see below for long runs). Each candidate split
//     is scored by the uniformity battery's tests as two-sample tests: the
//     chi-square test of homogeneity of the two sides' byte counts (a
//     2 x 256 table), which sees a change of byte distribution that single
//     blocks' own chi-square values do not show (a zstd stream gives
//     p < 0.001 in 1% of its 1 KiB blocks), and one test for each of the
//     battery's bit-level counts: the search cuts where any statistic that
//     classes a block changes.
//
// Memory is bounded whatever the input's length (map/run_intervals.h). A
// high-entropy run keeps its blocks' counts and entropies in at most kMaxRunIntervals intervals
// (1 KiB each); when they fill up, neighbouring pairs are merged, so an
// interval then stands for 2, 4, ... blocks. A split lies on an interval's
// edge: to the block in runs of up to kMaxRunIntervals blocks (4 MiB at
// 1 KiB blocks, 256 MiB at 64 KiB blocks), and within one interval (the
// run's length / 2048 at most) beyond. A high-entropy run's summed counts
// are those of its intervals, exact unless one interval holds 4 Gi or more
// of one byte value.
#ifndef SKORVAN_MAP_ENTROPY_MAP_H_
#define SKORVAN_MAP_ENTROPY_MAP_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <span>
#include <vector>

#include "core/byte_histogram.h"
#include "core/data_class.h"
#include "containers/container.h"
#include "core/uniformity.h"
#include "map/block_verdict.h"
#include "streams/codecs.h"

namespace skorvan {

class BlockMeasure;

inline constexpr std::uint64_t kMinMapBlock = 64;
inline constexpr std::uint64_t kMaxMapBlock = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMinSideBlocks = 64;
// The change-point search looks at pieces down to kMinPieceBlocks blocks;
// pieces of fewer than kMinKeptPieceBlocks are then merged into a neighbour.
inline constexpr std::uint64_t kMinPieceBlocks = 2;
inline constexpr std::uint64_t kMinKeptPieceBlocks = 16;
// A change point is taken where the two sides' counts differ with p below
// this divided by the number of splits the search looked at (255 degrees
// of freedom): so that the search, which looks at thousands of splits,
// seldom cuts data whose distribution does not change.
inline constexpr double kSplitFalseAlarm = 0.01;
inline constexpr std::size_t kMaxRunIntervals = 4096;

// The block size used when none is asked for: the smallest power of two,
// at least 1 KiB, that cuts `size` bytes into at most 4096 blocks (at most
// kMaxMapBlock); 64 KiB for an input of unknown size.
std::uint64_t DefaultMapBlockSize(std::optional<std::uint64_t> size);

struct MapBlock {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  double entropy = 0;     // bits per byte
  double chi_square = 0;  // statistic over the 256 counts, N/256 expected each
  std::uint64_t sum_of_squares = 0;  // of the 256 counts: with length, fixes chi_square
  DataClass data_class = DataClass::kConstant;
  // The block's 256 counts; valid only during MapVisitor::OnBlock.
  const std::uint32_t* counts = nullptr;
  // High-entropy blocks only: the uniformity battery's sums and statistics
  // (uniformity.length 0 on every other block); its class is `compressed`
  // where the battery rejects uniformity, else `random`.
  UniformitySums sums;
  BlockUniformity uniformity;
};

struct MapRegion {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  std::uint64_t blocks = 0;
  double entropy = 0;      // mean of its blocks' entropies
  double entropy_min = 0;  // lowest block entropy
  double entropy_max = 0;  // highest block entropy
  std::optional<double> chi_square_p;  // of the region's summed counts
  // The uniformity battery's family-wise p value of the region's bytes; none
  // below high entropy.
  std::optional<double> uniformity_p;
  DataClass data_class = DataClass::kConstant;
  // The codec of a region that is one codec stream (map/codec_regions.h);
  // none for every other region.
  std::optional<Codec> codec;
  // The format of the container whose header a `structure` region is
  // (map/codec_regions.h); none for every other region.
  std::optional<ContainerFormat> container;

  std::uint64_t length() const { return end - start; }
};

// Bytes put in each class (by region), indexed by DataClass.
struct MapSummary {
  std::array<std::uint64_t, kDataClassCount> bytes{};
  std::uint64_t total = 0;
  std::uint64_t blocks = 0;
  std::uint64_t regions = 0;
};

class MapVisitor {
 public:
  virtual ~MapVisitor() = default;
  // Each block, in file order, as soon as it is measured.
  virtual void OnBlock(const MapBlock& /*block*/) {}
  // Each region, in file order, once its end is known (a high-entropy run
  // is reported when it ends, after all of its blocks).
  virtual void OnRegion(const MapRegion& /*region*/) {}
};

// The chi-square p value of a block, computed through Boost.Math and cached
// by (length, sum of squares): a file's blocks share a handful of lengths,
// and random blocks a narrow band of sums.
class BlockPValues {
 public:
  double Of(const MapBlock& block);

 private:
  struct Slot {
    std::uint64_t length = 0, sum_of_squares = 0;
    double p = 0;
  };
  std::vector<Slot> slots_ = std::vector<Slot>(4096);
};

class EntropyMap {
 public:
  // `block_size` must lie in [kMinMapBlock, kMaxMapBlock]. The visitor must
  // outlive the map.
  EntropyMap(std::uint64_t block_size, MapVisitor& visitor);
  ~EntropyMap();
  EntropyMap(const EntropyMap&) = delete;
  EntropyMap& operator=(const EntropyMap&) = delete;

  // Adds the next bytes of the input; any length, including 0.
  void Add(std::span<const std::uint8_t> bytes);
  // Measures the last, shorter block if there is one and reports the last
  // regions. Add() must not be called afterwards; a second call does nothing.
  void Finish();

  std::uint64_t block_size() const { return block_size_; }
  // Complete once Finish() has run.
  const MapSummary& summary() const { return summary_; }

 private:
  class Run;
  // Measures the block_filled_ bytes counted in block_counts_, whose squares
  // sum to `sum_of_squares`.
  // `whole`: the block's bytes when they lie in one Add() (the battery's
  // sums are then taken only for a high-entropy block), else empty (they
  // were gathered in block_sums_).
  void MeasureBlock(std::uint64_t sum_of_squares, std::span<const std::uint8_t> whole);
  void MeasureGatheredBlock(std::span<const std::uint8_t> whole);
  void AddToRun(const MapBlock& block);
  void CloseRun();
  void Report(const MapRegion& region);

  std::uint64_t block_size_;
  MapVisitor& visitor_;
  // The counts of the block being measured. Blocks of at most
  // kShortBlockMax bytes that lie whole in one Add() are counted straight
  // into block_counts_; others are gathered in partial_counts_ first.
  std::array<std::uint32_t, 256> block_counts_{};
  ByteHistogram partial_counts_;
  std::uint64_t block_filled_ = 0;
  UniformitySums block_sums_;
  BlockVerdict verdict_;
  std::uint64_t offset_ = 0;
  bool finished_ = false;
  BlockMeasure* measure_;
  Run* run_;
  MapSummary summary_;
};

}  // namespace skorvan

#endif  // SKORVAN_MAP_ENTROPY_MAP_H_
