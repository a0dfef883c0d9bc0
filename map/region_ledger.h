// SPDX-License-Identifier: Apache-2.0
// The figures of any stretch of the map's input, from its own bytes, for
// the regions cut at codec streams (map/codec_regions.h): the finder
// reports a stream's edges after the blocks around them were counted, so
// the blocks not yet handed on are kept here, and a stretch [start, end) is
// measured on them whenever its edges become known. No reading of files
// here: bytes come in through AddBytes, or from the caller's `Refetch`.
//
// Each block is kept as a cell: its offset, length, entropy and 256 counts
// (about 1 KiB). A stretch's figures:
//   - its blocks: every block it overlaps, the partial ones at its edges
//     counted once each;
//   - entropy mean, lowest, highest: over its blocks, a partial block's
//     entropy taken over the bytes of it that the stretch holds;
//   - counts (for the chi-square p and the class): the bytes it holds.
// A partial block is measured on its bytes: those of the last
// `window_bytes` bytes added are kept; older ones are asked of `Refetch`
// (a regular file is read again at that offset, the shorter side of the
// block only). Where neither has them (a pipe, a block long gone) the
// block goes whole to the side holding most of it, and the figures are
// marked inexact.
//
// Memory: at most kMaxCells cells. Past that, neighbouring pairs of cells
// merge into one (standing for 2, 4, ... blocks), as a high-entropy run's
// intervals do; an edge inside a merged cell is then placed as above (the
// cell to the side holding most of it). The map's default block size
// makes at most 4096 blocks of a file of known size: every stretch of
// such a map is measured exactly.
#ifndef SKORVAN_MAP_REGION_LEDGER_H_
#define SKORVAN_MAP_REGION_LEDGER_H_

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "core/byte_histogram.h"
#include "map/entropy_map.h"

namespace skorvan {

// The last bytes of an input, up to a fixed number, by offset.
class ByteWindow {
 public:
  explicit ByteWindow(std::size_t capacity) : bytes_(capacity) {}
  void Add(std::span<const std::uint8_t> bytes);
  // Copies the bytes at `offset` into `out`; false (nothing copied) unless
  // all of them are still held.
  bool Copy(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t end_ = 0;  // offset just past the last byte added
};

class RegionLedger {
 public:
  // Fills `out` with the input's bytes at `offset`; false where it cannot.
  using Refetch = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;
  static constexpr std::size_t kMaxCells = 4096;

  RegionLedger(std::size_t window_bytes, Refetch refetch);

  // The next block of the input, in order, and its 256 counts.
  void AddBlock(const MapBlock& block, const std::uint32_t* counts);
  // The next bytes of the input, in order (for partial blocks).
  void AddBytes(std::span<const std::uint8_t> bytes) { window_.Add(bytes); }
  // Nothing before `offset` will be measured again.
  void Forget(std::uint64_t offset);

  struct Figures {
    std::uint64_t blocks = 0;
    double entropy = 0, entropy_min = 0, entropy_max = 0;
    ByteHistogram counts;
    bool exact = true;
  };
  // The figures of [start, end), which must lie within the blocks added and
  // not forgotten; start < end.
  Figures Measure(std::uint64_t start, std::uint64_t end);

  // The figures of [start, end) as a region: `data_class` from its own
  // counts (ClassifyCounts), no codec.
  MapRegion Region(std::uint64_t start, std::uint64_t end);

 private:
  struct Cell {
    std::uint64_t start = 0, end = 0, blocks = 0;
    double entropy_sum = 0, entropy_min = 0, entropy_max = 0;
    std::array<std::uint32_t, 256> counts{};
  };
  // Counts the bytes [start, end) into `counts`; false where they are not
  // at hand.
  bool CountRange(std::uint64_t start, std::uint64_t end, ByteHistogram& counts);
  void Coarsen();

  ByteWindow window_;
  Refetch refetch_;
  std::deque<Cell> cells_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace skorvan

#endif  // SKORVAN_MAP_REGION_LEDGER_H_
