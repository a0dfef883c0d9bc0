#include "map/entropy_map.h"

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <bit>
#include <cmath>
#include <limits>

#include "core/randomness.h"

namespace skorvan {
namespace {

// Block sizes up to this get a table of c * log2(c).
constexpr std::uint64_t kTableBlockLimit = 65536;

// to[v] += from[v] for the 256 counts; the arrays do not overlap.
void AddCounts(std::uint32_t* __restrict to, const std::uint32_t* __restrict from) {
  for (std::size_t v = 0; v < 256; ++v) to[v] += from[v];
}

bool IsHigh(DataClass c) { return c == DataClass::kCompressed || c == DataClass::kRandom; }

// The class of high-entropy counts: by their p value alone.
DataClass HighClass(const std::optional<double>& p) {
  return p && *p < kCompressedPBelow ? DataClass::kCompressed : DataClass::kRandom;
}

}  // namespace

std::uint64_t DefaultMapBlockSize(std::optional<std::uint64_t> size) {
  if (!size) return 64 * 1024;
  std::uint64_t block = 1024;
  while (block < kMaxMapBlock && (*size + block - 1) / block > 4096) block *= 2;
  return block;
}

double BlockPValues::Of(const MapBlock& block) {
  const std::uint64_t key = block.sum_of_squares * 0x9E3779B97F4A7C15ULL ^ block.length;
  Slot& slot = slots_[(key >> 40) % slots_.size()];
  if (slot.length != block.length || slot.sum_of_squares != block.sum_of_squares) {
    slot = {block.length, block.sum_of_squares, ChiSquareUpperTail(block.chi_square).value_or(0)};
  }
  return slot.p;
}

// A run of blocks that will become one region, or several when it is a
// high-entropy run that the change-point search splits.
class EntropyMap::Run {
 public:
  struct Entry {
    float chi_square_sum, entropy_sum, entropy_min, entropy_max;
  };
  using Interval = std::array<std::uint32_t, 256>;

  bool open = false;
  bool high = false;
  DataClass data_class = DataClass::kConstant;
  std::uint64_t start = 0, end = 0, blocks = 0;
  double entropy_sum = 0, entropy_min = 0, entropy_max = 0;
  // A low run's summed counts: the recent blocks' in 32-bit counters (cheap
  // to add to), folded into the 64-bit ones before they could overflow.
  ByteHistogram counts;
  std::array<std::uint32_t, 256> recent{};
  std::uint64_t recent_bytes = 0;

  // High-entropy runs only: the blocks' statistics and counts, merged in
  // pairs when full (see the header).
  std::vector<Entry> entries;
  std::uint64_t entry_blocks = 1;
  Entry pending_entry{};
  std::uint64_t pending_entry_blocks = 0;
  std::vector<Interval> intervals;
  std::uint64_t interval_blocks = 1;
  std::array<std::uint32_t, 256> pending_interval{};
  std::uint64_t pending_interval_blocks = 0, pending_interval_bytes = 0;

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
    entries.clear();
    entry_blocks = 1;
    pending_entry = {};
    pending_entry_blocks = 0;
    intervals.clear();
    interval_blocks = 1;
    pending_interval.fill(0);
    pending_interval_blocks = pending_interval_bytes = 0;
    if (high && entries.capacity() == 0) {
      // Reserved once: pages are touched only as far as they are used.
      entries.reserve(kMaxRunEntries);
      intervals.reserve(kMaxRunIntervals);
    }
  }

  void Add(const MapBlock& block, const std::array<std::uint32_t, 256>& block_counts) {
    end = block.offset + block.length;
    ++blocks;
    entropy_sum += block.entropy;
    entropy_min = std::min(entropy_min, block.entropy);
    entropy_max = std::max(entropy_max, block.entropy);
    if (!high) {
      if (recent_bytes + block.length > std::numeric_limits<std::uint32_t>::max()) FoldRecent();
      AddCounts(recent.data(), block_counts.data());
      recent_bytes += block.length;
      return;
    }

    const auto entropy = static_cast<float>(block.entropy);
    if (pending_entry_blocks == 0) {
      pending_entry = {0, 0, entropy, entropy};
    }
    pending_entry.chi_square_sum += static_cast<float>(block.chi_square);
    pending_entry.entropy_sum += entropy;
    pending_entry.entropy_min = std::min(pending_entry.entropy_min, entropy);
    pending_entry.entropy_max = std::max(pending_entry.entropy_max, entropy);
    if (++pending_entry_blocks == entry_blocks) {
      if (entries.size() == kMaxRunEntries) {
        for (std::size_t i = 0; i < entries.size() / 2; ++i) {
          const Entry& a = entries[2 * i];
          const Entry& b = entries[2 * i + 1];
          entries[i] = {a.chi_square_sum + b.chi_square_sum, a.entropy_sum + b.entropy_sum,
                        std::min(a.entropy_min, b.entropy_min),
                        std::max(a.entropy_max, b.entropy_max)};
        }
        entries.resize(entries.size() / 2);
        entry_blocks *= 2;  // the pending entry is now half full
      } else {
        entries.push_back(pending_entry);
        pending_entry_blocks = 0;
      }
    }

    if (pending_interval_bytes + block.length > std::numeric_limits<std::uint32_t>::max()) {
      for (std::size_t v = 0; v < 256; ++v) {
        pending_interval[v] = Saturate(std::uint64_t{pending_interval[v]} + block_counts[v]);
      }
    } else {
      AddCounts(pending_interval.data(), block_counts.data());
    }
    pending_interval_bytes += block.length;
    if (++pending_interval_blocks == interval_blocks) {
      if (intervals.size() == kMaxRunIntervals) {
        for (std::size_t i = 0; i < intervals.size() / 2; ++i) {
          Interval merged;
          for (std::size_t v = 0; v < 256; ++v) {
            merged[v] = Saturate(std::uint64_t{intervals[2 * i][v]} + intervals[2 * i + 1][v]);
          }
          intervals[i] = merged;
        }
        intervals.resize(intervals.size() / 2);
        interval_blocks *= 2;
      } else {
        PushPendingInterval();
      }
    }
  }

  // The run's summed counts, complete.
  // A high-entropy run's counts are those of its intervals (exact unless an
  // interval held 4 Gi or more of one byte value); call after Seal().
  const ByteHistogram& Counts() {
    if (high) {
      counts = SummedCounts(0, blocks);
    } else {
      FoldRecent();
    }
    return counts;
  }

  // Ends the run: the pending entry and interval join their sequences.
  void Seal() {
    if (!high) return;
    if (pending_entry_blocks > 0) entries.push_back(pending_entry);
    if (pending_interval_blocks > 0) PushPendingInterval();
  }

  // Blocks before entry i, and the block count of entries [a, b).
  std::uint64_t BlocksBefore(std::size_t i) const {
    return std::min<std::uint64_t>(blocks, i * entry_blocks);
  }

  // The summed counts of the intervals whose middle lies in blocks [b0, b1).
  ByteHistogram SummedCounts(std::uint64_t b0, std::uint64_t b1) const {
    ByteHistogram sum;
    for (std::size_t j = 0; j < intervals.size(); ++j) {
      const std::uint64_t first = j * interval_blocks;
      const std::uint64_t last = std::min(blocks, first + interval_blocks);
      const std::uint64_t middle2 = first + last;  // twice the middle
      if (middle2 < 2 * b0 || middle2 >= 2 * b1) continue;
      for (std::size_t v = 0; v < 256; ++v) sum.counts[v] += intervals[j][v];
    }
    return sum;
  }

  // Finds the change points in entries [a, b); appends them (entry indexes)
  // to `cuts` in order.
  void Split(std::size_t a, std::size_t b, std::vector<std::size_t>& cuts) const {
    const std::uint64_t first_block = BlocksBefore(a);
    const std::uint64_t n = BlocksBefore(b) - first_block;
    if (n < 2 * kMinSideBlocks) return;
    double total = 0;
    for (std::size_t i = a; i < b; ++i) total += entries[i].chi_square_sum;
    double left_sum = 0;
    double best = -1;
    std::size_t best_k = a;
    for (std::size_t k = a + 1; k < b; ++k) {
      left_sum += entries[k - 1].chi_square_sum;
      const std::uint64_t left = BlocksBefore(k) - first_block;
      const std::uint64_t right = n - left;
      if (left < kMinSideBlocks) continue;
      if (right < kMinSideBlocks) break;
      // The squared difference of the two sides' means, weighted by
      // left * right / n: the likelihood-ratio statistic for one shift
      // in the mean.
      const double nl = static_cast<double>(left), nr = static_cast<double>(right);
      const double d = left_sum / nl - (total - left_sum) / nr;
      const double score = d * d * nl * nr / static_cast<double>(n);
      if (score > best) {
        best = score;
        best_k = k;
      }
    }
    if (best < 0) return;
    const std::uint64_t split = BlocksBefore(best_k);
    const ByteHistogram left = SummedCounts(first_block, split);
    const ByteHistogram right = SummedCounts(split, BlocksBefore(b));
    const std::optional<double> left_p = ChiSquareP(left), right_p = ChiSquareP(right);
    if (!left_p || !right_p || HighClass(left_p) == HighClass(right_p)) return;
    Split(a, best_k, cuts);
    cuts.push_back(best_k);
    Split(best_k, b, cuts);
  }

 private:
  static std::uint32_t Saturate(std::uint64_t value) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
  }
  void FoldRecent() {
    for (std::size_t v = 0; v < 256; ++v) counts.counts[v] += recent[v];
    recent.fill(0);
    recent_bytes = 0;
  }
  void PushPendingInterval() {
    intervals.push_back(pending_interval);
    pending_interval.fill(0);
    pending_interval_blocks = pending_interval_bytes = 0;
  }
};

EntropyMap::EntropyMap(std::uint64_t block_size, MapVisitor& visitor)
    : block_size_(std::clamp(block_size, kMinMapBlock, kMaxMapBlock)),
      visitor_(visitor),
      log2_block_(std::log2(static_cast<double>(block_size_))),
      run_(new Run) {
  if (block_size_ <= kTableBlockLimit) {
    c_log2_c_.resize(block_size_ + 1);
    for (std::size_t c = 1; c <= block_size_; ++c) {
      c_log2_c_[c] = static_cast<double>(c) * std::log2(static_cast<double>(c));
    }
  }
  high_from_ = HighEntropyThreshold(block_size_);
  const boost::math::chi_squared distribution(255.0);
  compressed_from_ = boost::math::quantile(boost::math::complement(distribution, kCompressedPBelow));
}

EntropyMap::~EntropyMap() { delete run_; }

void EntropyMap::Add(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (block_filled_ == 0 && block_size_ <= kShortBlockMax && bytes.size() >= block_size_) {
      const auto length = static_cast<std::size_t>(block_size_);
      CountShortBlock(bytes.first(length), block_counts_);
      block_filled_ = block_size_;
      bytes = bytes.subspan(length);
      MeasureBlock();
      continue;
    }
    const std::uint64_t room = block_size_ - block_filled_;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()));
    CountBytes(bytes.first(take), partial_counts_);
    block_filled_ += take;
    bytes = bytes.subspan(take);
    if (block_filled_ == block_size_) MeasureGatheredBlock();
  }
}

void EntropyMap::Finish() {
  if (finished_) return;
  finished_ = true;
  if (block_filled_ > 0) MeasureGatheredBlock();
  CloseRun();
}

void EntropyMap::MeasureGatheredBlock() {
  for (std::size_t v = 0; v < 256; ++v) {
    block_counts_[v] = static_cast<std::uint32_t>(partial_counts_.counts[v]);
  }
  ClearHistogram(partial_counts_);
  MeasureBlock();
}

void EntropyMap::MeasureBlock() {
  const std::uint64_t length = block_filled_;
  const bool full = length == block_size_;
  std::uint64_t sum_of_squares = 0, largest = 0;
  double sum_c_log2_c = 0;
  if (!c_log2_c_.empty()) {
    // Four sums, so that the additions do not wait on one another.
    double part[4] = {0, 0, 0, 0};
    std::uint32_t most = 0;
    const double* table = c_log2_c_.data();
    for (std::size_t v = 0; v < 256; v += 4) {
      for (std::size_t k = 0; k < 4; ++k) {
        const std::uint32_t c = block_counts_[v + k];
        sum_of_squares += std::uint64_t{c} * c;
        part[k] += table[c];
        most = std::max(most, c);
      }
    }
    sum_c_log2_c = (part[0] + part[1]) + (part[2] + part[3]);
    largest = most;
  } else {
    for (const std::uint32_t count : block_counts_) {
      const std::uint64_t c = count;
      sum_of_squares += c * c;
      if (c > 0) sum_c_log2_c += static_cast<double>(c) * std::log2(static_cast<double>(c));
      largest = std::max(largest, c);
    }
  }
  const auto n = static_cast<double>(length);
  MapBlock block;
  block.offset = offset_;
  block.length = length;
  block.sum_of_squares = sum_of_squares;
  if (largest == length) {
    block.entropy = 0;
  } else {
    const double log2_n = full ? log2_block_ : std::log2(n);
    block.entropy = std::clamp(log2_n - sum_c_log2_c / n, 0.0, 8.0);
  }
  block.chi_square = std::max(0.0, static_cast<double>(sum_of_squares) * 256.0 / n - n);
  if (largest == length) {
    block.data_class = DataClass::kConstant;
  } else if (block.entropy < kLowEntropyBelow) {
    block.data_class = DataClass::kLow;
  } else if (block.entropy < (full ? high_from_ : HighEntropyThreshold(length))) {
    block.data_class = DataClass::kMedium;
  } else {
    block.data_class = block.chi_square > compressed_from_ ? DataClass::kCompressed
                                                           : DataClass::kRandom;
  }
  visitor_.OnBlock(block);
  ++summary_.blocks;
  summary_.total += length;
  AddToRun(block);
  offset_ += length;
  block_filled_ = 0;
}

void EntropyMap::AddToRun(const MapBlock& block) {
  Run& run = *run_;
  const bool high = IsHigh(block.data_class);
  if (run.open && (high != run.high || (!high && block.data_class != run.data_class))) CloseRun();
  if (!run.open) run.Start(block, high);
  run.Add(block, block_counts_);
}

void EntropyMap::CloseRun() {
  Run& run = *run_;
  if (!run.open) return;
  run.open = false;
  std::vector<std::size_t> cuts;
  if (run.high) {
    run.Seal();
    run.Split(0, run.entries.size(), cuts);
  }
  if (cuts.empty()) {
    MapRegion region;
    region.start = run.start;
    region.end = run.end;
    region.blocks = run.blocks;
    region.entropy = run.entropy_sum / static_cast<double>(run.blocks);
    region.entropy_min = run.entropy_min;
    region.entropy_max = run.entropy_max;
    region.chi_square_p = ChiSquareP(run.Counts());
    region.data_class = run.high ? HighClass(region.chi_square_p) : run.data_class;
    Report(region);
    return;
  }
  cuts.push_back(run.entries.size());
  std::size_t a = 0;
  for (const std::size_t b : cuts) {
    const std::uint64_t first = run.BlocksBefore(a), last = run.BlocksBefore(b);
    MapRegion region;
    region.start = run.start + first * block_size_;
    region.end = b == run.entries.size() ? run.end : run.start + last * block_size_;
    region.blocks = last - first;
    double entropy_sum = 0;
    region.entropy_min = run.entries[a].entropy_min;
    region.entropy_max = run.entries[a].entropy_max;
    for (std::size_t i = a; i < b; ++i) {
      entropy_sum += run.entries[i].entropy_sum;
      region.entropy_min = std::min<double>(region.entropy_min, run.entries[i].entropy_min);
      region.entropy_max = std::max<double>(region.entropy_max, run.entries[i].entropy_max);
    }
    region.entropy = entropy_sum / static_cast<double>(region.blocks);
    region.chi_square_p = ChiSquareP(run.SummedCounts(first, last));
    region.data_class = HighClass(region.chi_square_p);
    Report(region);
    a = b;
  }
}

void EntropyMap::Report(const MapRegion& region) {
  summary_.bytes[static_cast<std::size_t>(region.data_class)] += region.length();
  ++summary_.regions;
  visitor_.OnRegion(region);
}

}  // namespace skorvan
