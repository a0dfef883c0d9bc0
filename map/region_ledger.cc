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

RegionLedger::RegionLedger(std::size_t window_bytes, Refetch refetch)
    : window_(window_bytes), refetch_(std::move(refetch)) {}

void RegionLedger::AddBlock(const MapBlock& block, const std::uint32_t* counts) {
  if (cells_.size() >= kMaxCells) Coarsen();
  Cell& cell = cells_.emplace_back();
  cell.start = block.offset;
  cell.end = block.offset + block.length;
  cell.blocks = 1;
  cell.entropy_sum = cell.entropy_min = cell.entropy_max = block.entropy;
  std::copy(counts, counts + 256, cell.counts.begin());
}

void RegionLedger::Forget(std::uint64_t offset) {
  while (!cells_.empty() && cells_.front().end <= offset) cells_.pop_front();
}

void RegionLedger::Coarsen() {
  std::deque<Cell> merged;
  for (std::size_t i = 0; i < cells_.size(); i += 2) {
    Cell cell = cells_[i];
    if (i + 1 < cells_.size()) {
      const Cell& next = cells_[i + 1];
      if (next.end - cell.start > std::numeric_limits<std::uint32_t>::max()) {
        // Merged, a count could overflow: these two stay as they are.
        merged.push_back(cell);
        merged.push_back(next);
        continue;
      }
      cell.end = next.end;
      cell.blocks += next.blocks;
      cell.entropy_sum += next.entropy_sum;
      cell.entropy_min = std::min(cell.entropy_min, next.entropy_min);
      cell.entropy_max = std::max(cell.entropy_max, next.entropy_max);
      for (std::size_t v = 0; v < 256; ++v) cell.counts[v] += next.counts[v];
    }
    merged.push_back(cell);
  }
  cells_ = std::move(merged);
}

bool RegionLedger::CountRange(std::uint64_t start, std::uint64_t end, ByteHistogram& counts) {
  if (start >= end) return true;
  const std::uint64_t length = end - start;
  scratch_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, kRefetchChunk)));
  for (std::uint64_t at = start; at < end;) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, scratch_.size()));
    const std::span<std::uint8_t> out(scratch_.data(), take);
    if (!window_.Copy(at, out) && !(refetch_ && refetch_(at, out))) return false;
    CountBytes(out, counts);
    at += take;
  }
  return true;
}

RegionLedger::Figures RegionLedger::Measure(std::uint64_t start, std::uint64_t end) {
  Figures f;
  double entropy_sum = 0;
  f.entropy_min = 8;
  f.entropy_max = 0;
  const auto add_counts = [&f](const std::array<std::uint32_t, 256>& counts) {
    for (std::size_t v = 0; v < 256; ++v) f.counts.counts[v] += counts[v];
  };
  const auto add_cell = [&](const Cell& cell) {
    add_counts(cell.counts);
    f.blocks += cell.blocks;
    entropy_sum += cell.entropy_sum;
    f.entropy_min = std::min(f.entropy_min, cell.entropy_min);
    f.entropy_max = std::max(f.entropy_max, cell.entropy_max);
  };
  // Cells overlapped only in part whose bytes are not at hand.
  std::vector<const Cell*> unmeasured;
  for (const Cell& cell : cells_) {
    if (cell.end <= start) continue;
    if (cell.start >= end) break;
    const std::uint64_t lo = std::max(start, cell.start);
    const std::uint64_t hi = std::min(end, cell.end);
    if (lo == cell.start && hi == cell.end) {
      add_cell(cell);
      continue;
    }
    ByteHistogram part;
    bool counted = false;
    if (cell.blocks == 1) {
      // Count the shorter of the part held and the rest of the block.
      const std::uint64_t held = hi - lo;
      if (held * 2 <= cell.end - cell.start) {
        counted = CountRange(lo, hi, part);
      } else {
        ByteHistogram rest;
        if (CountRange(cell.start, lo, rest) && CountRange(hi, cell.end, rest)) {
          for (std::size_t v = 0; v < 256; ++v) part.counts[v] = cell.counts[v] - rest.counts[v];
          counted = true;
        }
      }
    }
    if (counted) {
      const double entropy = HistogramEntropy(part, static_cast<double>(hi - lo));
      for (std::size_t v = 0; v < 256; ++v) f.counts.counts[v] += part.counts[v];
      ++f.blocks;
      entropy_sum += entropy;
      f.entropy_min = std::min(f.entropy_min, entropy);
      f.entropy_max = std::max(f.entropy_max, entropy);
      continue;
    }
    f.exact = false;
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
  region.data_class = ClassifyCounts(f.counts).value_or(DataClass::kConstant);
  return region;
}

}  // namespace skorvan
