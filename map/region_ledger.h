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
// Memory: at most kMaxCells cells; a constant, low or medium run of blocks
// that no stream can cut any more takes one (Compact), and a run of
// constant blocks of one value takes one at once (any part of it is
// measured exactly: its bytes are all that value, its blocks those of the
// grid it overlaps, each of entropy 0). Past that, neighbouring pairs of cells
// merge into one and new cells take twice as many blocks (2, 4, ...), as a
// high-entropy run's intervals do; an edge inside a merged cell is then placed as above (the
// cell to the side holding most of it). The map's default block size
// makes at most 4096 blocks of a file of known size: every stretch of
// such a map is measured exactly.
#ifndef SKORVAN_MAP_REGION_LEDGER_H_
#define SKORVAN_MAP_REGION_LEDGER_H_

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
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
  // No stretch to be measured will begin or end inside the blocks before
  // `offset` except where the map's class changes: neighbouring blocks
  // there of one class below high entropy (one region of the map, whole or
  // not at all) merge into one cell, with no loss.
  void Compact(std::uint64_t offset);

  struct Figures {
    std::uint64_t blocks = 0;
    double entropy = 0, entropy_min = 0, entropy_max = 0;
    ByteHistogram counts;
    UniformitySums sums;     // the battery's, when `has_sums`
    bool has_sums = true;    // every block is of high entropy (only those have sums)
    bool exact = true;
  };
  // The figures of [start, end), which must lie within the blocks added and
  // not forgotten; start < end.
  Figures Measure(std::uint64_t start, std::uint64_t end);

  // The figures of [start, end) as a region: `data_class` and
  // `uniformity_p` from its own bytes (ClassifyUniformity), no codec.
  MapRegion Region(std::uint64_t start, std::uint64_t end);

 private:
  struct Cell {
    std::uint64_t start = 0, end = 0, blocks = 0;
    double entropy_sum = 0, entropy_min = 0, entropy_max = 0;
    std::array<std::uint32_t, 256> counts{};
    DataClass data_class = DataClass::kConstant;  // of its blocks, when one
    bool one_class = true;
    UniformitySums sums;
    bool has_sums = false;
  };
  static bool Mergeable(const Cell& a, const Cell& b);
  static std::optional<std::size_t> ConstantValue(const Cell& cell);
  // `next`, which follows `cell`, becomes part of it.
  static void MergeInto(Cell& cell, const Cell& next);
  // The cells in order, in one buffer that grows by doubling and is reused
  // (a deque would allocate every cell on its own).
  class Cells {
   public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Cell& operator[](std::size_t i) { return buffer_[(head_ + i) & (buffer_.size() - 1)]; }
    const Cell& operator[](std::size_t i) const { return buffer_[(head_ + i) & (buffer_.size() - 1)]; }
    Cell& front() { return (*this)[0]; }
    Cell& back() { return (*this)[size_ - 1]; }
    Cell& emplace_back();
    void pop_front() { head_ = (head_ + 1) & (buffer_.size() - 1); --size_; }
    void resize(std::size_t n) { size_ = n; }  // n <= size()

   private:
    std::vector<Cell> buffer_;
    std::size_t head_ = 0, size_ = 0;
  };
  // Counts the bytes [start, end) into `counts`; false where they are not
  // at hand.
  bool CountRange(std::uint64_t start, std::uint64_t end, ByteHistogram& counts,
                  UniformitySums* sums = nullptr);
  void Coarsen();

  ByteWindow window_;
  Refetch refetch_;
  Cells cells_;
  // Blocks a new cell takes before the next begins: 1, doubled at each
  // merge, 1 again once every cell is forgotten.
  std::uint64_t cell_blocks_ = 1;
  std::uint64_t block_size_ = 0;  // the map's: the first block's length
  // The cells before it are compacted.
  std::size_t compacted_ = 0;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace skorvan

#endif  // SKORVAN_MAP_REGION_LEDGER_H_
