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

// The chi-square statistic of homogeneity of two sets of byte counts (the
// 2 x 256 table): large when they follow different distributions.
double HomogeneityStatistic(const ByteHistogram& x, const ByteHistogram& y) {
  const auto nx = static_cast<double>(x.Total()), ny = static_cast<double>(y.Total());
  if (nx == 0 || ny == 0) return 0;
  const double n = nx + ny;
  double sum = 0;
  for (std::size_t v = 0; v < 256; ++v) {
    const auto cx = static_cast<double>(x.counts[v]), t = cx + static_cast<double>(y.counts[v]);
    if (t == 0) continue;
    const double d = cx - nx / n * t;
    sum += d * d / t;
  }
  return sum * n * n / (nx * ny);
}

bool IsHigh(DataClass c) { return c == DataClass::kCompressed || c == DataClass::kRandom; }

// The class of high-entropy counts: by their p value alone.
DataClass HighClass(const std::optional<double>& p) {
  return p && *p < kCompressedPBelow ? DataClass::kCompressed : DataClass::kRandom;
}

// A high-entropy run's stretch of consecutive blocks.
struct RunInterval {
  std::array<std::uint32_t, 256> counts;
  double entropy_sum, entropy_min, entropy_max;
};

std::uint32_t Saturate(std::uint64_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

RunInterval MergeIntervals(const RunInterval& x, const RunInterval& y) {
  RunInterval merged;
  for (std::size_t v = 0; v < 256; ++v) {
    merged.counts[v] = Saturate(std::uint64_t{x.counts[v]} + y.counts[v]);
  }
  merged.entropy_sum = x.entropy_sum + y.entropy_sum;
  merged.entropy_min = std::min(x.entropy_min, y.entropy_min);
  merged.entropy_max = std::max(x.entropy_max, y.entropy_max);
  return merged;
}

// Runs of more intervals than this are searched in groups first. Runs of
// at most this many are searched on prefix sums (1 KiB an interval); the
// groups of a longer run are not, so that their search adds nothing to the
// memory that the run's intervals hold then, the most a run ever holds.
constexpr std::size_t kCoarseIntervals = 256;
// Runs of fewer bytes than this are searched in 32-bit counters: every sum
// of their counts fits in one, and four are added or converted at a time.
constexpr std::uint64_t kNarrowRunBytesBelow = std::uint64_t{1} << 31;

// Blocks before interval i of a run of `blocks` blocks cut into intervals of
// `unit_blocks` blocks (the last may hold fewer).
std::uint64_t BlocksBefore(std::size_t i, std::uint64_t unit_blocks, std::uint64_t blocks) {
  return std::min<std::uint64_t>(blocks, i * unit_blocks);
}

// The summed counts of intervals [a, b).
ByteHistogram SumIntervals(const std::vector<RunInterval>& intervals, std::size_t a,
                           std::size_t b) {
  ByteHistogram sum;
  for (std::size_t j = a; j < b; ++j) {
    for (std::size_t v = 0; v < 256; ++v) sum.counts[v] += intervals[j].counts[v];
  }
  return sum;
}

// The sum over the 256 byte values of (left - share * expected)^2 * inverse,
// with left = at - from, in eight partial sums: one chain of dependent
// additions would make each candidate wait on it. A function of its own,
// on plain arrays, so that it is compiled to vector instructions.
template <typename Count>
double SplitSum(const Count* __restrict at, const Count* __restrict from,
                const double* __restrict expected, const double* __restrict inverse,
                double share) {
  double part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t v = 0; v < 256; v += 8) {
    for (std::size_t j = 0; j < 8; ++j) {
      const double d = static_cast<double>(at[v + j] - from[v + j]) - share * expected[v + j];
      part[j] += d * d * inverse[v + j];
    }
  }
  return ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
}

// The change-point search over a sequence of intervals, each of
// `unit_blocks` blocks but the last (the run has `blocks` blocks and
// `run_bytes` bytes).
//
// Every count of a stretch of intervals is a whole number well below 2^53,
// and every way of summing them below gives it exactly, so the statistics
// do not depend on which way is taken. In a run of fewer than
// kNarrowRunBytesBelow bytes the counts are summed in 32-bit integers, and
// with `prefix_sums` they come from prefix sums (the counts of the
// intervals before each one), so that the counts of any stretch cost 256
// subtractions: for Split, which looks at the same intervals in windows of
// every scale.
class Segmenter {
 public:
  Segmenter(const std::vector<RunInterval>& intervals, std::uint64_t unit_blocks,
            std::uint64_t blocks, std::uint64_t run_bytes, bool prefix_sums)
      : intervals_(intervals),
        unit_blocks_(unit_blocks),
        blocks_(blocks),
        narrow_(run_bytes < kNarrowRunBytesBelow),
        bytes_before_(intervals.size() + 1, 0.0) {
    const bool prefix = narrow_ && prefix_sums;
    if (prefix) prefix_.assign((intervals.size() + 1) * 256, 0);
    for (std::size_t j = 0; j < intervals.size(); ++j) {
      std::uint64_t bytes = 0;
      for (std::size_t v = 0; v < 256; ++v) bytes += intervals[j].counts[v];
      bytes_before_[j + 1] = bytes_before_[j] + static_cast<double>(bytes);
      if (!prefix) continue;
      const std::int32_t* before = Before(j);
      std::int32_t* after = prefix_.data() + (j + 1) * 256;
      for (std::size_t v = 0; v < 256; ++v) {
        after[v] = before[v] + static_cast<std::int32_t>(intervals[j].counts[v]);
      }
    }
  }

  // The best split of intervals [s, e): the k in (s, e) whose two sides'
  // byte counts differ most by the chi-square test of homogeneity over the
  // 2 x 256 table of counts, each side having at least kMinPieceBlocks
  // blocks. Returns the statistic (-1 when no k qualifies) and k.
  // `candidates` counts the splits looked at.
  std::pair<double, std::size_t> BestSplit(std::size_t s, std::size_t e,
                                           std::uint64_t& candidates) const {
    if (BlocksBefore(e) - BlocksBefore(s) < 2 * kMinPieceBlocks) return {-1.0, s};
    if (!prefix_.empty()) {
      return Search(s, e, Before(e), Before(s), [this](std::size_t k) { return Before(k); },
                    candidates);
    }
    if (narrow_) return SearchSummingWindow<std::int32_t>(s, e, candidates);
    return SearchSummingWindow<std::int64_t>(s, e, candidates);
  }

  // Finds the change points in intervals [a, b) and appends them (interval
  // indexes) to `cuts` in order, by seeded binary segmentation: the best
  // split is sought in windows of [a, b) of every scale (each window a
  // quarter shorter than the last, overlapping by half), so that a short
  // piece between two pieces alike, which no split of the whole range shows
  // well, stands out in a window holding one of its edges. The strongest
  // split found is taken when random data would give a statistic as large
  // with probability below kSplitFalseAlarm / (the number of splits looked
  // at), and each side is searched again. (Pieces much shorter than kMinSideBlocks are
  // searched for, so that one misplaced split cannot hide a change next to
  // it; the caller merges the shortest away.)
  void Split(std::size_t a, std::size_t b, std::vector<std::size_t>& cuts) const {
    std::pair<double, std::size_t> best{-1.0, a};
    std::uint64_t candidates = 0;
    const std::size_t smallest = static_cast<std::size_t>(
        std::max<std::uint64_t>(2, (2 * kMinPieceBlocks + unit_blocks_ - 1) / unit_blocks_));
    for (std::size_t length = b - a; length >= smallest; length = length * 3 / 4) {
      const std::size_t step = std::max<std::size_t>(1, length / 2);
      for (std::size_t s = a; s < b; s += step) {
        const std::size_t e = std::min(b, s + length);
        best = std::max(best, BestSplit(e - std::min(length, e - a), e, candidates));
        if (e == b) break;
      }
      if (length < 4) break;
    }
    if (candidates == 0) return;
    const std::optional<double> p = ChiSquareUpperTail(best.first);
    if (!p || *p >= kSplitFalseAlarm / static_cast<double>(candidates)) return;
    Split(a, best.second, cuts);
    cuts.push_back(best.second);
    Split(best.second, b, cuts);
  }

 private:
  std::uint64_t BlocksBefore(std::size_t i) const {
    return skorvan::BlocksBefore(i, unit_blocks_, blocks_);
  }

  // The summed counts of the intervals before interval j (prefix sums only).
  const std::int32_t* Before(std::size_t j) const { return prefix_.data() + j * 256; }

  // BestSplit over the window counts window_at - from (per value), where
  // left_of(k), called for k = s + 1, s + 2, ... in turn, gives the counts
  // before interval k, from which `from` is taken away for the left side.
  template <typename Count, typename LeftOf>
  std::pair<double, std::size_t> Search(std::size_t s, std::size_t e, const Count* window_at,
                                        const Count* from, LeftOf left_of,
                                        std::uint64_t& candidates) const {
    std::pair<double, std::size_t> best{-1.0, s};
    const std::uint64_t first_block = BlocksBefore(s), end_block = BlocksBefore(e);
    const double n = bytes_before_[e] - bytes_before_[s];
    alignas(16) std::array<double, 256> expected, inverse;
    for (std::size_t v = 0; v < 256; ++v) {
      expected[v] = static_cast<double>(window_at[v] - from[v]);
    }
    // 1 / expected, and 0 for a value absent from the window (0 / 1).
    // Written without a branch, so that the divisions go two at a time.
    for (std::size_t v = 0; v < 256; ++v) {
      const double absent = expected[v] > 0 ? 0.0 : 1.0;
      inverse[v] = (1.0 - absent) / (expected[v] + absent);
    }
    // Candidates leave at least kMinPieceBlocks blocks on each side.
    for (std::size_t k = s + 1; k < e && end_block - BlocksBefore(k) >= kMinPieceBlocks; ++k) {
      const Count* left = left_of(k);
      if (BlocksBefore(k) - first_block < kMinPieceBlocks) continue;
      const double left_bytes = bytes_before_[k] - bytes_before_[s];
      const double sum = SplitSum(left, from, expected.data(), inverse.data(), left_bytes / n);
      const double statistic = sum * n * n / (left_bytes * (n - left_bytes));
      ++candidates;
      if (statistic > best.first) best = {statistic, k};
    }
    return best;
  }

  // Search without prefix sums: the window's counts are summed, and the
  // left side's added up interval by interval.
  template <typename Count>
  std::pair<double, std::size_t> SearchSummingWindow(std::size_t s, std::size_t e,
                                                     std::uint64_t& candidates) const {
    alignas(16) std::array<Count, 256> window{}, left{}, zero{};
    for (std::size_t j = s; j < e; ++j) {
      for (std::size_t v = 0; v < 256; ++v) window[v] += static_cast<Count>(intervals_[j].counts[v]);
    }
    std::size_t added = s;
    const auto left_of = [&](std::size_t k) {
      for (; added < k; ++added) {
        for (std::size_t v = 0; v < 256; ++v) left[v] += static_cast<Count>(intervals_[added].counts[v]);
      }
      return left.data();
    };
    return Search(s, e, window.data(), zero.data(), left_of, candidates);
  }

  const std::vector<RunInterval>& intervals_;
  std::uint64_t unit_blocks_;
  std::uint64_t blocks_;
  bool narrow_;
  std::vector<double> bytes_before_;
  std::vector<std::int32_t> prefix_;
};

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
  using Interval = RunInterval;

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

  // High-entropy runs only: their blocks in intervals of interval_blocks
  // blocks (the last may hold fewer), merged in pairs when full.
  std::vector<Interval> intervals;
  std::uint64_t interval_blocks = 1;
  Interval pending{};
  std::uint64_t pending_blocks = 0, pending_bytes = 0;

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
    intervals.clear();
    interval_blocks = 1;
    ClearPending();
    // Reserved once: pages are touched only as far as they are used.
    if (high && intervals.capacity() == 0) intervals.reserve(kMaxRunIntervals);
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
    if (pending_bytes + block.length > std::numeric_limits<std::uint32_t>::max()) {
      for (std::size_t v = 0; v < 256; ++v) {
        pending.counts[v] = Saturate(std::uint64_t{pending.counts[v]} + block_counts[v]);
      }
    } else {
      AddCounts(pending.counts.data(), block_counts.data());
    }
    pending_bytes += block.length;
    pending.entropy_sum += block.entropy;
    pending.entropy_min = std::min(pending.entropy_min, block.entropy);
    pending.entropy_max = std::max(pending.entropy_max, block.entropy);
    if (++pending_blocks < interval_blocks) return;
    if (intervals.size() < kMaxRunIntervals) {
      intervals.push_back(pending);
      ClearPending();
      return;
    }
    for (std::size_t i = 0; i < intervals.size() / 2; ++i) {
      intervals[i] = MergeIntervals(intervals[2 * i], intervals[2 * i + 1]);
    }
    intervals.resize(intervals.size() / 2);
    interval_blocks *= 2;  // the pending interval is now half full
  }

  // Ends a high-entropy run: the pending interval joins the others.
  void Seal() {
    if (pending_blocks > 0) intervals.push_back(pending);
    ClearPending();
  }

  // Blocks before interval i, and the summed counts of intervals [a, b).
  std::uint64_t BlocksBefore(std::size_t i) const {
    return skorvan::BlocksBefore(i, interval_blocks, blocks);
  }
  ByteHistogram SummedCounts(std::size_t a, std::size_t b) const {
    return SumIntervals(intervals, a, b);
  }

  // The run's summed counts, complete (for a high-entropy run, once sealed:
  // the sum of its intervals, exact unless one interval held 4 Gi or more
  // of one byte value).
  const ByteHistogram& Counts() {
    if (high) {
      counts = SummedCounts(0, intervals.size());
    } else {
      FoldRecent();
    }
    return counts;
  }

  // Finds the change points of the sealed run (interval indexes, in
  // order). Runs of more than kCoarseIntervals intervals are searched on
  // groups of neighbouring intervals first, and each change point found is
  // then placed among the intervals around it.
  void FindCuts(std::vector<std::size_t>& cuts) const {
    const std::size_t n = intervals.size();
    const std::uint64_t bytes = end - start;
    if (n <= kCoarseIntervals) {
      Segmenter(intervals, interval_blocks, blocks, bytes, /*prefix_sums=*/true).Split(0, n, cuts);
      return;
    }
    const Segmenter fine(intervals, interval_blocks, blocks, bytes, /*prefix_sums=*/false);
    const std::size_t group = (n + kCoarseIntervals - 1) / kCoarseIntervals;
    std::vector<RunInterval> coarse((n + group - 1) / group);
    for (std::size_t j = 0; j < coarse.size(); ++j) {
      coarse[j] = intervals[j * group];
      for (std::size_t i = j * group + 1; i < std::min(n, (j + 1) * group); ++i) {
        coarse[j] = MergeIntervals(coarse[j], intervals[i]);
      }
    }
    std::vector<std::size_t> coarse_cuts;
    Segmenter(coarse, interval_blocks * group, blocks, bytes, /*prefix_sums=*/false)
        .Split(0, coarse.size(), coarse_cuts);
    std::size_t previous = 0;
    for (std::size_t i = 0; i < coarse_cuts.size(); ++i) {
      const std::size_t at = coarse_cuts[i] * group;
      const std::size_t next = i + 1 < coarse_cuts.size() ? coarse_cuts[i + 1] * group : n;
      const std::size_t lo = std::max(previous, at - group), hi = std::min(next, at + group);
      std::uint64_t candidates = 0;
      const auto best = fine.BestSplit(lo, hi, candidates);
      previous = best.first >= 0 ? best.second : at;
      cuts.push_back(previous);
    }
  }

 private:
  void FoldRecent() {
    for (std::size_t v = 0; v < 256; ++v) counts.counts[v] += recent[v];
    recent.fill(0);
    recent_bytes = 0;
  }
  void ClearPending() {
    pending.counts.fill(0);
    pending.entropy_sum = 0;
    pending.entropy_min = 8;
    pending.entropy_max = 0;
    pending_blocks = pending_bytes = 0;
  }
};

EntropyMap::EntropyMap(std::uint64_t block_size, MapVisitor& visitor)
    : block_size_(std::clamp(block_size, kMinMapBlock, kMaxMapBlock)),
      visitor_(visitor),
      log2_block_(std::log2(static_cast<double>(block_size_))),
      run_(new Run) {
  // The table and the thresholds are the same for every map: made once per
  // process, so that a scan of many small files does not remake them each.
  static const std::vector<double> c_log2_c = [] {
    std::vector<double> table(kTableBlockLimit + 1);
    for (std::size_t c = 1; c <= kTableBlockLimit; ++c) {
      table[c] = static_cast<double>(c) * std::log2(static_cast<double>(c));
    }
    return table;
  }();
  static const boost::math::chi_squared distribution(255.0);
  static const double compressed_from =
      boost::math::quantile(boost::math::complement(distribution, kCompressedPBelow));
  if (block_size_ <= kTableBlockLimit) c_log2_c_ = c_log2_c.data();
  high_from_ = HighEntropyThreshold(block_size_);
  compressed_from_ = compressed_from;
}

EntropyMap::~EntropyMap() { delete run_; }

void EntropyMap::Add(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (block_filled_ == 0 && block_size_ <= kShortBlockMax && bytes.size() >= block_size_) {
      const auto length = static_cast<std::size_t>(block_size_);
      const std::uint32_t sum_of_squares =
          block_size_ <= kSmallBlockMax ? CountSmallBlock(bytes.first(length), block_counts_)
                                        : CountShortBlock(bytes.first(length), block_counts_);
      block_filled_ = block_size_;
      bytes = bytes.subspan(length);
      MeasureBlock(sum_of_squares);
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
  std::uint64_t sum_of_squares = 0;
  for (std::size_t v = 0; v < 256; ++v) {
    const std::uint64_t c = partial_counts_.counts[v];
    block_counts_[v] = static_cast<std::uint32_t>(c);
    sum_of_squares += c * c;
  }
  ClearHistogram(partial_counts_);
  MeasureBlock(sum_of_squares);
}

void EntropyMap::MeasureBlock(std::uint64_t sum_of_squares) {
  const std::uint64_t length = block_filled_;
  const bool full = length == block_size_;
  // The counts sum to the length, so their squares sum to its square only
  // when one value fills the block.
  const bool constant = sum_of_squares == length * length;
  double sum_c_log2_c = 0;
  if (c_log2_c_ != nullptr) {
    // Eight sums, so that the additions do not wait on one another.
    double part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const double* table = c_log2_c_;
    for (std::size_t v = 0; v < 256; v += 8) {
      for (std::size_t k = 0; k < 8; ++k) part[k] += table[block_counts_[v + k]];
    }
    sum_c_log2_c = ((part[0] + part[1]) + (part[2] + part[3])) +
                   ((part[4] + part[5]) + (part[6] + part[7]));
  } else if (!constant) {
    for (const std::uint32_t count : block_counts_) {
      if (count > 0) {
        const auto c = static_cast<double>(count);
        sum_c_log2_c += c * std::log2(c);
      }
    }
  }
  const auto n = static_cast<double>(length);
  MapBlock block;
  block.offset = offset_;
  block.length = length;
  block.sum_of_squares = sum_of_squares;
  if (constant) {
    block.entropy = 0;
  } else {
    const double log2_n = full ? log2_block_ : std::log2(n);
    block.entropy = std::clamp(log2_n - sum_c_log2_c / n, 0.0, 8.0);
  }
  block.chi_square = std::max(0.0, static_cast<double>(sum_of_squares) * 256.0 / n - n);
  if (constant) {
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
    run.FindCuts(cuts);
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
  // The pieces between change points, classed on their summed counts;
  // neighbours of one class are merged (and the merged piece classed again)
  // until every two neighbours differ.
  struct Piece {
    std::size_t a, b;
    std::optional<double> p;
    DataClass data_class;
  };
  std::vector<Piece> pieces;
  cuts.push_back(run.intervals.size());
  std::size_t from = 0;
  for (const std::size_t to : cuts) {
    const std::optional<double> p = ChiSquareP(run.SummedCounts(from, to));
    pieces.push_back({from, to, p, HighClass(p)});
    from = to;
  }
  const auto merge_with_next = [&](std::size_t i) {
    pieces[i].b = pieces[i + 1].b;
    pieces[i].p = ChiSquareP(run.SummedCounts(pieces[i].a, pieces[i].b));
    pieces[i].data_class = HighClass(pieces[i].p);
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  };
  const auto blocks_of = [&](const Piece& piece) {
    return run.BlocksBefore(piece.b) - run.BlocksBefore(piece.a);
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      if (pieces[i].data_class != pieces[i + 1].data_class) continue;
      merge_with_next(i);
      changed = true;
    }
    if (changed || pieces.size() < 2) continue;
    // The shortest piece under kMinKeptPieceBlocks joins the neighbour of
    // its own class when only one neighbour has it, else the neighbour
    // whose counts are most like its own.
    // A piece at either end of the run whose class differs from its one
    // neighbour stays: the run's ends are edges already.
    const auto stays = [&](std::size_t i) {
      return (i == 0 && pieces[1].data_class != pieces[0].data_class) ||
             (i + 1 == pieces.size() && pieces[i - 1].data_class != pieces[i].data_class);
    };
    std::size_t shortest = pieces.size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (stays(i) || blocks_of(pieces[i]) >= kMinKeptPieceBlocks) continue;
      if (shortest == pieces.size() || blocks_of(pieces[i]) < blocks_of(pieces[shortest])) {
        shortest = i;
      }
    }
    if (shortest == pieces.size()) break;
    const ByteHistogram own = run.SummedCounts(pieces[shortest].a, pieces[shortest].b);
    const auto unlike = [&](std::size_t i) {
      return HomogeneityStatistic(own, run.SummedCounts(pieces[i].a, pieces[i].b));
    };
    const DataClass own_class = pieces[shortest].data_class;
    const bool before_alike = shortest > 0 && pieces[shortest - 1].data_class == own_class;
    const bool after_alike =
        shortest + 1 < pieces.size() && pieces[shortest + 1].data_class == own_class;
    if (shortest == 0 || (after_alike && !before_alike) ||
        (after_alike == before_alike && shortest + 1 < pieces.size() &&
         unlike(shortest + 1) < unlike(shortest - 1))) {
      merge_with_next(shortest);
    } else {
      merge_with_next(shortest - 1);
    }
    changed = true;
  }
  for (const Piece& piece : pieces) {
    const std::uint64_t first = run.BlocksBefore(piece.a), last = run.BlocksBefore(piece.b);
    MapRegion region;
    region.start = run.start + first * block_size_;
    region.end = piece.b == run.intervals.size() ? run.end : run.start + last * block_size_;
    region.blocks = last - first;
    double entropy_sum = 0;
    region.entropy_min = 8;
    region.entropy_max = 0;
    for (std::size_t i = piece.a; i < piece.b; ++i) {
      entropy_sum += run.intervals[i].entropy_sum;
      region.entropy_min = std::min(region.entropy_min, run.intervals[i].entropy_min);
      region.entropy_max = std::max(region.entropy_max, run.intervals[i].entropy_max);
    }
    region.entropy = entropy_sum / static_cast<double>(region.blocks);
    region.chi_square_p = piece.p;
    region.data_class = piece.data_class;
    Report(region);
  }
}

void EntropyMap::Report(const MapRegion& region) {
  summary_.bytes[static_cast<std::size_t>(region.data_class)] += region.length();
  ++summary_.regions;
  visitor_.OnRegion(region);
}

}  // namespace skorvan
