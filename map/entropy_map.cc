// SPDX-License-Identifier: Apache-2.0
// The map's driver: bytes are cut into blocks (measured by
// map/block_measure.h), blocks are gathered into runs, and a closed run
// becomes its regions (a high-entropy run through map/run_intervals.h,
// map/change_points.h and map/piece_merge.h).
#include "map/entropy_map.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/randomness.h"
#include "map/block_measure.h"
#include "map/change_points.h"
#include "map/piece_merge.h"
#include "map/run_intervals.h"

namespace skorvan {

// Starts at 1024 and doubles until the ceiling of size / block is at most 4096, or kMaxMapBlock is
// reached. For example, a 10 MiB input gives 10240 blocks at 1024 and 5120 at 2048, so 4096 is
// returned with 2560 blocks. An input of size 0 gets 1024.
std::uint64_t DefaultMapBlockSize(std::optional<std::uint64_t> size) {
  if (!size) return 64 * 1024;
  std::uint64_t block = 1024;
  while (block < kMaxMapBlock && (*size + block - 1) / block > 4096) block *= 2;
  return block;
}

double BlockPValues::Of(const MapBlock& block) {
  // `*` binds before `^`, so the key is the scrambled sum of squares xored with the length. The
  // high bits of the key pick one of the 4096 slots.
  const std::uint64_t key = block.sum_of_squares * 0x9E3779B97F4A7C15ULL ^ block.length;
  Slot& slot = slots_[(key >> 40) % slots_.size()];
  // The cache is direct-mapped: a miss overwrites the slot, so two blocks that share a slot evict
  // each other. When ChiSquareUpperTail gives no value, 0 is cached.
  if (slot.length != block.length || slot.sum_of_squares != block.sum_of_squares) {
    slot = {block.length, block.sum_of_squares, ChiSquareUpperTail(block.chi_square).value_or(0)};
  }
  return slot.p;
}

// A run of blocks that will become one region, or several when it is a
// high-entropy run that the change-point search splits.
class EntropyMap::Run {
 public:
  bool open = false;
  bool high = false;
  DataClass data_class = DataClass::kConstant;
  std::uint64_t start = 0, end = 0, blocks = 0;
  double entropy_sum = 0, entropy_min = 0, entropy_max = 0;
  // A low run's summed counts: the recent blocks' in 32-bit counters (cheap
  // to add to), folded into the 64-bit ones before they could overflow.
  ByteHistogram counts;
  // Each counter is at most recent_bytes, so keeping recent_bytes within 32 bits means no counter
  // here can overflow.
  std::array<std::uint32_t, 256> recent{};
  std::uint64_t recent_bytes = 0;
  // High-entropy runs only: their blocks.
  IntervalRun intervals;

  // end starts at the block's offset because Add sets it past the block. entropy_min and
  // entropy_max are seeded with this block's entropy so the first Add leaves them correct.
  void Start(const MapBlock& block, bool is_high) {
    open = true;
    high = is_high;
    data_class = block.data_class;
    start = end = block.offset;
    blocks = 0;
    entropy_sum = 0;
    entropy_min = entropy_max = block.entropy;
    ClearHistogram(counts);
    recent.fill(0);
    recent_bytes = 0;
    if (high) intervals.Start();
  }

  void Add(const MapBlock& block, const std::array<std::uint32_t, 256>& block_counts) {
    end = block.offset + block.length;
    ++blocks;
    entropy_sum += block.entropy;
    entropy_min = std::min(entropy_min, block.entropy);
    entropy_max = std::max(entropy_max, block.entropy);
    if (high) {
      intervals.Add(block.length, block.entropy, block_counts, block.sums,
                    block.data_class == DataClass::kCompressed);
      return;
    }
    // Folds before the byte total would pass UINT32_MAX, which also bounds every counter in
    // recent.
    if (recent_bytes + block.length > std::numeric_limits<std::uint32_t>::max()) FoldRecent();
    AddCounts(recent.data(), block_counts.data());
    recent_bytes += block.length;
  }

  // A low run's summed counts, complete.
  const ByteHistogram& Counts() {
    // Not const: it folds the recent counts so that counts covers every block added.
    FoldRecent();
    return counts;
  }

 private:
  void FoldRecent() {
    for (std::size_t v = 0; v < 256; ++v) counts.counts[v] += recent[v];
    recent.fill(0);
    recent_bytes = 0;
  }
};

// The clamp holds even if the caller breaks the documented range. measure_ is built from
// block_size_, which is declared earlier and so is already set.
EntropyMap::EntropyMap(std::uint64_t block_size, MapVisitor& visitor)
    : block_size_(std::clamp(block_size, kMinMapBlock, kMaxMapBlock)),
      visitor_(visitor),
      measure_(new BlockMeasure(block_size_)),
      run_(new Run) {}

// run_ and measure_ are raw pointers owned by the map; copying is deleted, so each is freed
// exactly once.
EntropyMap::~EntropyMap() {
  delete run_;
  delete measure_;
}

void EntropyMap::Add(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // Fast path: a whole block starting at a block boundary is counted in one pass. The battery
    // sums are taken later, only if the block proves to be high-entropy.
    if (block_filled_ == 0 && bytes.size() >= block_size_) {
      // The whole block lies here.
      const auto length = static_cast<std::size_t>(block_size_);
      const std::span<const std::uint8_t> whole = bytes.first(length);
      bytes = bytes.subspan(length);
      // MeasureBlock reads block_filled_ as the block's length.
      block_filled_ = block_size_;
      if (block_size_ <= kShortBlockMax) {
        const std::uint32_t sum_of_squares = block_size_ <= kSmallBlockMax
                                                 ? CountSmallBlock(whole, block_counts_)
                                                 : CountShortBlock(whole, block_counts_);
        MeasureBlock(sum_of_squares, whole);
      } else {
        CountBytes(whole, partial_counts_);
        MeasureGatheredBlock(whole);
      }
      continue;
    }
    // Slow path: fills the rest of the current block. The battery sums are gathered for every byte
    // because the block's class is not yet known.
    const std::uint64_t room = block_size_ - block_filled_;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()));
    CountBytes(bytes.first(take), partial_counts_);
    AddUniformity(bytes.first(take), block_sums_);
    block_filled_ += take;
    bytes = bytes.subspan(take);
    // The empty span tells MeasureBlock to use the sums gathered in block_sums_.
    if (block_filled_ == block_size_) MeasureGatheredBlock({});
  }
}

void EntropyMap::Finish() {
  if (finished_) return;
  finished_ = true;
  // The last, shorter block is measured over its own length before the last run is closed.
  if (block_filled_ > 0) MeasureGatheredBlock({});
  CloseRun();
}

void EntropyMap::MeasureGatheredBlock(std::span<const std::uint8_t> whole) {
  std::uint64_t sum_of_squares = 0;
  for (std::size_t v = 0; v < 256; ++v) {
    const std::uint64_t c = partial_counts_.counts[v];
    // The narrowing is lossless because a block is at most 2^30 bytes. Squares in 64 bits reach at
    // most 2^60.
    block_counts_[v] = static_cast<std::uint32_t>(c);
    sum_of_squares += c * c;
  }
  ClearHistogram(partial_counts_);
  MeasureBlock(sum_of_squares, whole);
}

void EntropyMap::MeasureBlock(std::uint64_t sum_of_squares, std::span<const std::uint8_t> whole) {
  MapBlock block;
  block.offset = offset_;
  measure_->Measure(block_counts_, block_filled_, sum_of_squares, block);
  // Only high-entropy blocks run the battery. Its verdict replaces the measured class with
  // compressed or random.
  if (IsHighEntropyClass(block.data_class)) {
    // The battery decides between compressed and random.
    if (!whole.empty()) AddUniformity(whole, block.sums); else block.sums = block_sums_;
    block.uniformity = MakeBlockUniformity(block_counts_.data(), block.sums, block.chi_square);
    block.data_class = verdict_.Rejects(block.uniformity) ? DataClass::kCompressed : DataClass::kRandom;
  }
  // Reset after every block, because the slow path gathers sums even for blocks that turn out low.
  block_sums_ = {};
  block.counts = block_counts_.data();
  visitor_.OnBlock(block);
  // The counts pointer is valid only during OnBlock. AddToRun reads block_counts_ directly.
  block.counts = nullptr;
  ++summary_.blocks;
  summary_.total += block.length;
  AddToRun(block);
  offset_ += block.length;
  block_filled_ = 0;
}

void EntropyMap::AddToRun(const MapBlock& block) {
  Run& run = *run_;
  const bool high = IsHighEntropyClass(block.data_class);
  // High-entropy blocks of any mix stay in one run, while a low run closes on any class change.
  // For example, constant, constant, low closes the constant run at the low block.
  if (run.open && (high != run.high || (!high && block.data_class != run.data_class))) CloseRun();
  if (!run.open) run.Start(block, high);
  run.Add(block, block_counts_);
}

void EntropyMap::CloseRun() {
  Run& run = *run_;
  if (!run.open) return;
  run.open = false;
  if (!run.high) {
    MapRegion region;
    region.start = run.start;
    region.end = run.end;
    region.blocks = run.blocks;
    // blocks is at least 1, because a run is opened only by a block that is then added.
    region.entropy = run.entropy_sum / static_cast<double>(run.blocks);
    region.entropy_min = run.entropy_min;
    region.entropy_max = run.entropy_max;
    region.chi_square_p = ChiSquareP(run.Counts());
    region.data_class = run.data_class;
    Report(region);
    return;
  }
  IntervalRun& intervals = run.intervals;
  intervals.Seal();
  std::vector<std::size_t> cuts = FindChangePoints(
      intervals.intervals(), intervals.interval_blocks(), intervals.blocks(), run.end - run.start);
  const bool uncut = cuts.empty();
  const std::vector<RunPiece> pieces = MergePieces(intervals, std::move(cuts));
  for (const RunPiece& piece : pieces) {
    const std::uint64_t first = intervals.BlocksBefore(piece.a);
    const std::uint64_t last = intervals.BlocksBefore(piece.b);
    MapRegion region;
    // Pieces start on whole blocks. Only the run's last piece uses run.end, since the input's
    // final block may be shorter. For example, with start 0, 1024-byte blocks and blocks 16 to 40,
    // the piece covers [16384, 40960).
    region.start = run.start + first * block_size_;
    region.end = piece.b == intervals.intervals().size() ? run.end : run.start + last * block_size_;
    region.blocks = last - first;
    if (uncut) {
      // The whole run: its entropy figures as summed block by block.
      region.entropy = run.entropy_sum / static_cast<double>(run.blocks);
      region.entropy_min = run.entropy_min;
      region.entropy_max = run.entropy_max;
    } else {
      double entropy_sum = 0;
      // Seeded at the bounds of bits per byte (8 and 0) so the first interval sets both.
      region.entropy_min = 8;
      region.entropy_max = 0;
      for (std::size_t i = piece.a; i < piece.b; ++i) {
        const RunInterval& interval = intervals.intervals()[i];
        entropy_sum += interval.entropy_sum;
        region.entropy_min = std::min(region.entropy_min, interval.entropy_min);
        region.entropy_max = std::max(region.entropy_max, interval.entropy_max);
      }
      region.entropy = entropy_sum / static_cast<double>(region.blocks);
    }
    region.chi_square_p = piece.p;
    region.uniformity_p = piece.uniformity_p;
    region.data_class = piece.data_class;
    Report(region);
  }
}

// The summary is updated before the visitor sees the region, so summary() matches the regions
// reported.
void EntropyMap::Report(const MapRegion& region) {
  summary_.bytes[static_cast<std::size_t>(region.data_class)] += region.length();
  ++summary_.regions;
  visitor_.OnRegion(region);
}

}  // namespace skorvan
