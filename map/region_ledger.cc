// SPDX-License-Identifier: Apache-2.0
#include "map/region_ledger.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/data_class.h"
#include "core/randomness.h"

namespace skorvan {
namespace {

// Bytes read again at a time for a partial block.
constexpr std::size_t kRefetchChunk = 64 * 1024;

}  // namespace

// With no capacity nothing is kept and only end_ moves, so later offsets stay true. Input longer
// than the window keeps only its last `capacity` bytes, and end_ first skips the dropped ones.
// Bytes go into the ring at end_ % capacity and wrap at the end. For example, with capacity 8 and
// end_ 6, adding 5 bytes writes slots 6-7, then slots 0-2, and leaves end_ at 11.
void ByteWindow::Add(std::span<const std::uint8_t> bytes) {
  const std::size_t capacity = bytes_.size();
  if (capacity == 0) {
    end_ += bytes.size();
    return;
  }
  if (bytes.size() > capacity) {
    end_ += bytes.size() - capacity;
    bytes = bytes.last(capacity);
  }
  std::size_t at = static_cast<std::size_t>(end_ % capacity);
  while (!bytes.empty()) {
    const std::size_t take = std::min(bytes.size(), capacity - at);
    std::memcpy(bytes_.data() + at, bytes.data(), take);
    bytes = bytes.subspan(take);
    end_ += take;
    at = 0;
  }
}

// Only [end_ - capacity, end_) is held. With capacity 8 and end_ 11, offset 2 fails. Offset 5 with
// 4 bytes reads slots 5-7 and then slot 0. With no capacity, the only request that passes is an
// empty one at end_.
bool ByteWindow::Copy(std::uint64_t offset, std::span<std::uint8_t> out) const {
  const std::size_t capacity = bytes_.size();
  const std::uint64_t held_from = end_ > capacity ? end_ - capacity : 0;
  if (offset < held_from || offset > end_ || out.size() > end_ - offset) return false;
  std::size_t at = capacity == 0 ? 0 : static_cast<std::size_t>(offset % capacity);
  while (!out.empty()) {
    const std::size_t take = std::min(out.size(), capacity - at);
    std::memcpy(out.data(), bytes_.data() + at, take);
    out = out.subspan(take);
    at = 0;
  }
  return true;
}

// The buffer grows 16, 32, 64 and so on, always a power of two, which the masks in operator[] and
// pop_front rely on. Cells are copied in logical order, which unwraps the ring, so head_ goes back
// to 0. A reused slot keeps its old members.
RegionLedger::Cell& RegionLedger::Cells::emplace_back() {
  if (size_ == buffer_.size()) {
    std::vector<Cell> grown(buffer_.empty() ? 16 : buffer_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) grown[i] = (*this)[i];
    buffer_ = std::move(grown);
    head_ = 0;
  }
  // Every member is set by the caller.
  return (*this)[size_++];
}

// The merged cell keeps one class only if both cells had the same single class, and keeps sums
// only if both had them. Callers merge only when the joined span fits in 32 bits, and that also
// bounds every summed count.
void RegionLedger::MergeInto(Cell& cell, const Cell& next) {
  cell.one_class = cell.one_class && next.one_class && cell.data_class == next.data_class;
  cell.has_sums = cell.has_sums && next.has_sums;
  if (cell.has_sums) cell.sums = MergeUniformity(cell.sums, next.sums);
  cell.end = next.end;
  cell.blocks += next.blocks;
  cell.entropy_sum += next.entropy_sum;
  cell.entropy_min = std::min(cell.entropy_min, next.entropy_min);
  cell.entropy_max = std::max(cell.entropy_max, next.entropy_max);
  for (std::size_t v = 0; v < 256; ++v) cell.counts[v] += next.counts[v];
}

RegionLedger::RegionLedger(std::size_t window_bytes, Refetch refetch)
    : window_(window_bytes), refetch_(std::move(refetch)) {}

// The one value of a cell of constant blocks all of one value.
std::optional<std::size_t> RegionLedger::ConstantValue(const Cell& cell) {
  // The first value with a non-zero count is returned. A cell with no counts gives none.
  if (!cell.one_class || cell.data_class != DataClass::kConstant) return std::nullopt;
  for (std::size_t v = 0; v < 256; ++v) {
    if (cell.counts[v] != 0) return v;
  }
  return std::nullopt;
}

void RegionLedger::AddBlock(const MapBlock& block, const std::uint32_t* counts) {
  // The first block fixes the grid that Measure uses to count overlapped blocks of constant cells.
  if (block_size_ == 0) block_size_ = block.length;
  // A constant block of the newest cell's value joins it whatever the
  // cells' width: any part of such a cell is measured exactly (Measure).
  const bool same_constant = block.data_class == DataClass::kConstant && !cells_.empty() &&
                             ConstantValue(cells_.back()).has_value() &&
                             counts[*ConstantValue(cells_.back())] == block.length;
  // The span check keeps the cell's byte counts within their 32-bit type.
  if (!cells_.empty() && (cells_.back().blocks < cell_blocks_ || same_constant) &&
      block.offset + block.length - cells_.back().start <= std::numeric_limits<std::uint32_t>::max()) {
    // The newest cell stands for cell_blocks_ blocks once the cells have
    // been merged: the block joins it.
    Cell& cell = cells_.back();
    cell.one_class = cell.one_class && cell.data_class == block.data_class;
    cell.has_sums = cell.has_sums && block.uniformity.length > 0;
    if (cell.has_sums) cell.sums = MergeUniformity(cell.sums, block.sums);
    cell.end = block.offset + block.length;
    ++cell.blocks;
    cell.entropy_sum += block.entropy;
    cell.entropy_min = std::min(cell.entropy_min, block.entropy);
    cell.entropy_max = std::max(cell.entropy_max, block.entropy);
    for (std::size_t v = 0; v < 256; ++v) cell.counts[v] += counts[v];
    return;
  }
  // When the cells are full they are coarsened before a new cell is added. This roughly halves
  // them and doubles cell_blocks_.
  if (cells_.size() >= kMaxCells) Coarsen();
  Cell& cell = cells_.emplace_back();
  cell.data_class = block.data_class;
  cell.one_class = true;
  cell.has_sums = block.uniformity.length > 0;
  cell.sums = block.sums;
  cell.start = block.offset;
  cell.end = block.offset + block.length;
  cell.blocks = 1;
  cell.entropy_sum = cell.entropy_min = cell.entropy_max = block.entropy;
  std::copy(counts, counts + 256, cell.counts.begin());
}

void RegionLedger::Forget(std::uint64_t offset) {
  // Cells are in offset order, so only the front can end before `offset`. The compacted cells also
  // lie at the front, so compacted_ shrinks with each one dropped.
  while (!cells_.empty() && cells_.front().end <= offset) {
    cells_.pop_front();
    if (compacted_ > 0) --compacted_;
  }
  // With every cell gone, new cells start again at one block each.
  if (cells_.empty()) cell_blocks_ = 1;
}

// Only cells of one low class (not compressed or random) and the same class merge, and only within
// 32 bits of span.
bool RegionLedger::Mergeable(const Cell& a, const Cell& b) {
  const auto low = [](const Cell& c) {
    return c.one_class && c.data_class != DataClass::kCompressed && c.data_class != DataClass::kRandom;
  };
  return low(a) && low(b) && a.data_class == b.data_class &&
         b.end - a.start <= std::numeric_limits<std::uint32_t>::max();
}

void RegionLedger::Compact(std::uint64_t offset) {
  // Cells before compacted_ are already compacted, so the walk starts there and folds each cell
  // that ends by `offset` into the last kept cell when Mergeable allows.
  std::size_t i = compacted_;
  std::size_t kept = compacted_;
  for (; i < cells_.size() && cells_[i].end <= offset; ++i) {
    if (kept > 0 && Mergeable(cells_[kept - 1], cells_[i])) {
      MergeInto(cells_[kept - 1], cells_[i]);
      continue;
    }
    if (kept != i) cells_[kept] = cells_[i];
    ++kept;
  }
  // The compacted cells [0, kept) are few (one a region): they move up to
  // end where the next cell begins, and the gap is dropped from the front.
  const std::size_t gap = i - kept;
  if (gap > 0) {
    // The copy runs backward so no compacted cell is overwritten before it moves. For example,
    // with compacted_ 1, if cells 1..4 end by `offset`, cells 2 and 3 merge into 1, and cell 4
    // differs, then kept is 3 and i is 5. The gap is 2: cells 0-2 move to slots 2-4, two cells are
    // popped, and cell 5 follows directly.
    for (std::size_t k = kept; k-- > 0;) cells_[k + gap] = cells_[k];
    for (std::size_t k = 0; k < gap; ++k) cells_.pop_front();
  }
  compacted_ = kept;
}

// For example, 5 cells become 3: (0+1), (2+3) and 4.
void RegionLedger::Coarsen() {
  // Neighbouring pairs merge in place, unless a count could overflow.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    Cell& cell = cells_[kept];
    // kept is never past i, so copying cell i down to slot kept overwrites only a cell already
    // read.
    if (i != kept) cell = cells_[i];
    if (i + 1 < cells_.size() &&
        cells_[i + 1].end - cell.start <= std::numeric_limits<std::uint32_t>::max()) {
      const Cell& next = cells_[++i];
      MergeInto(cell, next);
    }
    ++kept;
  }
  cells_.resize(kept);
  // Merged pairs may join compacted cells with later ones, so the compacted boundary is reset.
  compacted_ = 0;
  cell_blocks_ *= 2;
}

bool RegionLedger::CountRange(std::uint64_t start, std::uint64_t end, ByteHistogram& counts,
                              UniformitySums* sums) {
  if (start >= end) return true;
  const std::uint64_t length = end - start;
  // The scratch buffer is at most 64 KiB however long the range is. Each chunk is taken from the
  // window first and from refetch_ only when the window no longer holds it.
  scratch_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, kRefetchChunk)));
  for (std::uint64_t at = start; at < end;) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, scratch_.size()));
    const std::span<std::uint8_t> out(scratch_.data(), take);
    if (!window_.Copy(at, out) && !(refetch_ && refetch_(at, out))) return false;
    CountBytes(out, counts);
    if (sums != nullptr) AddUniformity(out, *sums);
    at += take;
  }
  return true;
}

RegionLedger::Figures RegionLedger::Measure(std::uint64_t start, std::uint64_t end) {
  Figures f;
  double entropy_sum = 0;
  // The lowest entropy starts at 8, the highest for bytes, so any block lowers it.
  f.entropy_min = 8;
  f.entropy_max = 0;
  const auto add_counts = [&f](const std::array<std::uint32_t, 256>& counts) {
    for (std::size_t v = 0; v < 256; ++v) f.counts.counts[v] += counts[v];
  };
  const auto add_sums = [&f](bool has, const UniformitySums& sums) {
    f.has_sums = f.has_sums && has;
    if (f.has_sums) f.sums = MergeUniformity(f.sums, sums);
  };
  const auto add_cell = [&](const Cell& cell) {
    add_counts(cell.counts);
    add_sums(cell.has_sums, cell.sums);
    f.blocks += cell.blocks;
    entropy_sum += cell.entropy_sum;
    f.entropy_min = std::min(f.entropy_min, cell.entropy_min);
    f.entropy_max = std::max(f.entropy_max, cell.entropy_max);
  };
  // Cells overlapped only in part whose bytes are not at hand.
  std::vector<const Cell*> unmeasured;
  for (std::size_t c = 0; c < cells_.size(); ++c) {
    const Cell& cell = cells_[c];
    if (cell.end <= start) continue;
    // Cells are in offset order, so none after this one overlaps.
    if (cell.start >= end) break;
    const std::uint64_t lo = std::max(start, cell.start);
    const std::uint64_t hi = std::min(end, cell.end);
    if (lo == cell.start && hi == cell.end) {
      add_cell(cell);
      continue;
    }
    ByteHistogram part;
    UniformitySums part_sums;
    bool counted = false;
    if (const std::optional<std::size_t> value = ConstantValue(cell)) {
      // Blocks of one value: the part holds hi - lo of it, and overlaps the
      // blocks of the grid from lo's to the one holding hi - 1.
      part.counts[*value] = hi - lo;
      const std::uint64_t b = std::max<std::uint64_t>(block_size_, 1);
      // For example, with a 4096-byte grid, a cell starting at 0 and a part of [5000, 9000) gives
      // 8999/4096 - 5000/4096 + 1 = 2 - 1 + 1 = 2 blocks. Each is of entropy 0, so the entropy sum
      // gains nothing and the lowest entropy becomes 0.
      const std::uint64_t overlapped = (hi - 1 - cell.start) / b - (lo - cell.start) / b + 1;
      for (std::size_t v = 0; v < 256; ++v) f.counts.counts[v] += part.counts[v];
      // Constant blocks have no sums, so the figures lose theirs.
      add_sums(false, part_sums);
      f.blocks += overlapped;
      f.entropy_min = 0;
      continue;
    }
    // Only a single-block cell is counted from bytes. A part of a merged cell falls through to the
    // inexact case.
    if (cell.blocks == 1) {
      // Count the shorter of the part held and the rest of the block (the
      // part itself where the battery's sums are wanted: they cannot be
      // taken away).
      const std::uint64_t held = hi - lo;
      // For example, in a 4096-byte block, holding 1000 bytes counts those 1000 bytes. Holding
      // 3000 bytes counts the 1096 outside them and subtracts that from the cell's counts.
      if (cell.has_sums || held * 2 <= cell.end - cell.start) {
        counted = CountRange(lo, hi, part, &part_sums);
      } else {
        ByteHistogram rest;
        if (CountRange(cell.start, lo, rest) && CountRange(hi, cell.end, rest)) {
          for (std::size_t v = 0; v < 256; ++v) part.counts[v] = cell.counts[v] - rest.counts[v];
          counted = true;
        }
      }
    }
    if (counted) {
      // The partial block's entropy is taken over only the bytes the stretch holds, and it counts
      // as one block.
      const double entropy = HistogramEntropy(part, static_cast<double>(hi - lo));
      for (std::size_t v = 0; v < 256; ++v) f.counts.counts[v] += part.counts[v];
      add_sums(cell.has_sums, part_sums);
      ++f.blocks;
      entropy_sum += entropy;
      f.entropy_min = std::min(f.entropy_min, entropy);
      f.entropy_max = std::max(f.entropy_max, entropy);
      continue;
    }
    f.exact = false;
    // A cell counts whole when the stretch holds at least half of it. Otherwise it is set aside.
    if ((hi - lo) * 2 >= cell.end - cell.start) {
      add_cell(cell);
    } else {
      unmeasured.push_back(&cell);
    }
  }
  // A stretch that holds less than half of every cell it overlaps takes
  // them all rather than none.
  if (f.blocks == 0) {
    for (const Cell* cell : unmeasured) add_cell(*cell);
  }
  if (f.blocks == 0) {
    f.entropy_min = f.entropy_max = 0;
    return f;
  }
  // The mean is clamped into [lowest, highest] so rounding cannot put it outside them.
  f.entropy = std::clamp(entropy_sum / static_cast<double>(f.blocks), f.entropy_min, f.entropy_max);
  return f;
}

MapRegion RegionLedger::Region(std::uint64_t start, std::uint64_t end) {
  const Figures f = Measure(start, end);
  MapRegion region;
  region.start = start;
  region.end = end;
  region.blocks = f.blocks;
  region.entropy = f.entropy;
  region.entropy_min = f.entropy_min;
  region.entropy_max = f.entropy_max;
  region.chi_square_p = ChiSquareP(f.counts);
  // The battery's sums are used only when every block had them and every part was measured
  // exactly. A verdict with no class becomes constant.
  const Verdict verdict = ClassifyUniformity(f.counts, f.has_sums && f.exact ? &f.sums : nullptr);
  region.data_class = verdict.data_class.value_or(DataClass::kConstant);
  region.uniformity_p = verdict.uniformity_p;
  return region;
}

}  // namespace skorvan
