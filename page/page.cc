// SPDX-License-Identifier: Apache-2.0
#include "page/page.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "core/byte_histogram.h"
#include "containers/container_finder.h"
#include "core/failure.h"
#include "map/codec_regions.h"
#include "map/map.h"
#include "scan/section_ranges.h"
#include "streams/background_finder.h"

namespace skorvan {
namespace {

// Level 0 of the strip and the region table, from the map's visitor calls.
class StripCollector : public MapVisitor {
 public:
  StripCollector(ReportData& data, std::uint64_t block_size) : data_(data), block_size_(block_size) {
    points_.reserve(kReportMaxBlocks);
  }
  void OnBlock(const MapBlock& block) override {
    const std::uint64_t index = block.offset / block_size_ / data_.blocks_per_point;
    if (index >= kReportMaxBlocks) MergePairs();
    const std::uint64_t at = block.offset / block_size_ / data_.blocks_per_point;
    if (at >= points_.size()) {
      points_.emplace_back();
      points_.back().start = block.offset;
    }
    StripPoint& point = points_.back();
    point.end = block.offset + block.length;
    point.blocks += 1;
    point.entropy_sum += block.entropy;
    point.entropy_min = std::min(point.entropy_min, block.entropy);
    point.entropy_max = std::max(point.entropy_max, block.entropy);
    point.class_bytes[static_cast<std::size_t>(block.data_class)] += block.length;
    // The whole file's counts from the map's own counting of each block.
    for (std::size_t v = 0; v < 256; ++v) data_.histogram.counts[v] += block.counts[v];
  }
  void OnRegion(const MapRegion& region) override {
    if (data_.regions.size() < kReportTableRows) data_.regions.push_back(region);
  }
  std::vector<StripPoint> Take() { return std::move(points_); }

 private:
  void MergePairs() {
    std::vector<StripPoint> merged;
    merged.reserve(kReportMaxBlocks);
    for (std::size_t i = 0; i < points_.size(); i += 2) {
      merged.push_back(points_[i]);
      if (i + 1 < points_.size()) merged.back().Merge(points_[i + 1]);
    }
    points_ = std::move(merged);
    data_.blocks_per_point *= 2;
  }

  ReportData& data_;
  std::uint64_t block_size_;
  std::vector<StripPoint> points_;
};

// The streams as the finder hands them on, kept for the table, and passed
// to the cut of the map's regions; the extents of those that may lie in a
// container are kept to name what each container holds.
class StreamTap : public BackgroundFinder::Receiver {
 public:
  StreamTap(ReportData& data, CodecRegions& cut, const ContainerFinder& containers)
      : data_(data), cut_(cut), containers_(containers) {}
  void OnStream(const CodecStream& stream) override {
    data_.stream_summary.Add(stream);
    if (data_.streams.size() < kReportTableRows) data_.streams.push_back(stream);
    if (containers_.MayMeet(stream.offset + stream.length.value_or(1))) {
      held.push_back({stream.offset, stream.length.value_or(0)});
    }
    cut_.OnStream(stream);
  }
  void Settled(std::uint64_t offset) override { cut_.Settled(offset); }

  std::vector<Extent> held;

 private:
  ReportData& data_;
  CodecRegions& cut_;
  const ContainerFinder& containers_;
};

// The byte pairs of the first `sample` bytes of every block, per segment of
// the input. A pair is two neighbouring bytes both in one block's sample.
//
// Pairs are counted into one working table; when the input passes into the
// next segment the table is sealed into that segment's counts, kept as a
// list of its non-zero cells where that is smaller (fill, text), so memory
// follows what the segments hold, at most kDigramSegments dense tables.
class PairCounter {
 public:
  PairCounter(std::uint64_t block_size, std::uint64_t sample, std::uint64_t segment)
      : block_size_(block_size), sample_(sample), segment_(segment), counts_(65536, 0) {}

  void Add(Bytes bytes) {
    while (!bytes.empty()) {
      const std::uint64_t in_block = position_ % block_size_;
      if (in_block >= sample_) {
        const std::uint64_t skip = std::min<std::uint64_t>(block_size_ - in_block, bytes.size());
        position_ += skip;
        bytes = bytes.subspan(skip);
        continue;
      }
      // Segments never cross a block: a sample lies in one.
      Enter(position_ / segment_);
      const std::uint64_t take = std::min<std::uint64_t>(sample_ - in_block, bytes.size());
      std::uint32_t* counts = counts_.data();
      std::size_t i = 0;
      std::uint32_t previous = previous_;
      if (in_block == 0) {
        previous = bytes[0];
        i = 1;
      }
      // A run of one value adds to one cell: 32 bytes equal to the one
      // before are counted at once, so that long runs (zeros, fill) do not
      // wait on the same cell byte after byte.
      while (i < take) {
        if (i + 32 <= take) {
          const std::uint64_t fill = previous * std::uint64_t{0x0101010101010101};
          std::uint64_t words[4];
          std::memcpy(words, bytes.data() + i, sizeof words);
          if (((words[0] ^ fill) | (words[1] ^ fill) | (words[2] ^ fill) | (words[3] ^ fill)) == 0) {
            counts[previous << 8 | previous] += 32;
            i += 32;
            continue;
          }
        }
        const std::size_t stop = std::min<std::size_t>(take, i + 32);
        for (; i < stop; ++i) {
          const std::uint32_t next = bytes[i];
          ++counts[previous << 8 | next];
          previous = next;
        }
      }
      previous_ = previous;
      paired_ += take;
      position_ += take;
      bytes = bytes.subspan(take);
    }
  }

  // Seals the last segment; call once, after the last Add.
  void Finish() { Seal(); }

  std::uint64_t segment() const { return segment_; }
  std::uint64_t paired() const { return paired_; }
  std::size_t segment_count() const { return segments_.size(); }
  // Adds the counts of segments [first, end) to `into` (65536 cells).
  void SumInto(std::size_t first, std::size_t end, PairCounts& into) const {
    for (std::size_t s = first; s < std::min(end, segments_.size()); ++s) segments_[s].AddTo(into);
  }

 private:
  // One segment's counts: dense (65536 cells of `width` bytes, the
  // fewest that hold its largest count) or its non-zero cells, each the
  // cell's index in the high 16 bits of the 48 and its count below.
  struct Sealed {
    std::vector<std::uint8_t> dense;
    std::size_t width = 0;
    std::vector<std::uint64_t> cells;
    void AddTo(PairCounts& into) const {
      switch (width) {
        case 1: Add<std::uint8_t>(into); break;
        case 2: Add<std::uint16_t>(into); break;
        case 4: Add<std::uint32_t>(into); break;
        default:
          for (const std::uint64_t c : cells) into[c >> 32] += c & 0xFFFFFFFF;
      }
    }
    template <typename Cell>
    void Add(PairCounts& into) const {
      for (std::size_t k = 0; k < 65536; ++k) {
        Cell c;
        std::memcpy(&c, dense.data() + k * sizeof c, sizeof c);
        into[k] += c;
      }
    }
    template <typename Cell, typename Counts>
    void Fill(const Counts& sum) {
      width = sizeof(Cell);
      dense.resize(65536 * sizeof(Cell));
      for (std::size_t k = 0; k < 65536; ++k) {
        const Cell c = static_cast<Cell>(std::min<std::uint64_t>(sum[k], std::numeric_limits<Cell>::max()));
        std::memcpy(dense.data() + k * sizeof c, &c, sizeof c);
      }
    }
  };

  // Makes `index` the segment counted into, sealing the one before.
  void Enter(std::uint64_t index) {
    if (index == current_) return;
    Seal();
    // Only a pipe of more than 2 TiB pairs 4 Gi bytes in one segment: its
    // counts stop at the largest 32-bit count.
    while (index >= static_cast<std::uint64_t>(kDigramSegments)) {
      std::vector<Sealed> merged;
      for (std::size_t i = 0; i < segments_.size(); i += 2) {
        PairCounts sum(65536, 0);
        segments_[i].AddTo(sum);
        if (i + 1 < segments_.size()) segments_[i + 1].AddTo(sum);
        merged.push_back(Pack(sum));
      }
      segments_ = std::move(merged);
      segment_ *= 2;
      index = position_ / segment_;
    }
    // Segments passed over without a sample (none, as a sample starts every
    // block) stay empty; a merge may put the counting back into the last.
    if (index < segments_.size()) {
      PairCounts sum(65536, 0);
      segments_[index].AddTo(sum);
      for (std::size_t k = 0; k < 65536; ++k) counts_[k] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum[k], UINT32_MAX));
      segments_.resize(index);
    }
    current_ = index;
  }

  // A segment's counts (each stopping at UINT32_MAX), as the smaller of the
  // two forms: a random segment's cells fit a byte each, a fill's few
  // cells a list.
  template <typename Counts>
  static Sealed Pack(const Counts& sum) {
    const auto cell = [&](std::size_t k) {
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum[k], UINT32_MAX));
    };
    Sealed sealed;
    std::size_t nonzero = 0;
    std::uint64_t most = 0;
    for (std::size_t k = 0; k < 65536; ++k) {
      nonzero += sum[k] != 0;
      most = std::max<std::uint64_t>(most, cell(k));
    }
    const std::size_t width = most <= UINT8_MAX ? 1 : most <= UINT16_MAX ? 2 : 4;
    if (nonzero * sizeof(std::uint64_t) > 65536 * width) {
      if (width == 1) sealed.Fill<std::uint8_t>(sum);
      else if (width == 2) sealed.Fill<std::uint16_t>(sum);
      else sealed.Fill<std::uint32_t>(sum);
    } else {
      sealed.cells.reserve(nonzero);
      for (std::size_t k = 0; k < 65536; ++k) {
        if (sum[k] != 0) sealed.cells.push_back(std::uint64_t{k} << 32 | cell(k));
      }
    }
    return sealed;
  }

  // Moves the working table into its segment's place and clears it.
  void Seal() {
    if (current_ == kNone) return;
    while (segments_.size() < current_) segments_.emplace_back();
    segments_.push_back(Pack(counts_));
    std::fill(counts_.begin(), counts_.end(), 0);
    current_ = kNone;
  }

  static constexpr std::uint64_t kNone = UINT64_MAX;
  std::uint64_t block_size_, sample_, segment_;
  std::uint64_t position_ = 0;
  std::uint64_t paired_ = 0;
  std::uint32_t previous_ = 0;
  std::uint64_t current_ = kNone;
  std::vector<std::uint32_t> counts_;  // the segment being counted
  std::vector<Sealed> segments_;
};

void BuildPyramid(ReportData& data, std::vector<StripPoint> level) {
  data.pyramid.push_back(std::move(level));
  while (data.pyramid.back().size() > kPyramidTop) {
    const std::vector<StripPoint>& below = data.pyramid.back();
    std::vector<StripPoint> above;
    above.reserve(below.size() / kPyramidFanOut + 1);
    for (std::size_t i = 0; i < below.size(); i += kPyramidFanOut) {
      StripPoint point = below[i];
      for (std::size_t k = i + 1; k < std::min(below.size(), i + kPyramidFanOut); ++k) {
        point.Merge(below[k]);
      }
      above.push_back(point);
    }
    data.pyramid.push_back(std::move(above));
  }
}

// The byte pairs of the largest regions, from the segments wholly inside
// each; a region that holds no whole segment gets none.
void RegionPairs(ReportData& data, const PairCounter& pairs) {
  std::vector<std::size_t> order(data.regions.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return data.regions[a].length() > data.regions[b].length();
  });
  const std::uint64_t segment = pairs.segment();
  for (const std::size_t index : order) {
    if (data.region_digrams.size() == static_cast<std::size_t>(kRegionDigrams)) break;
    const MapRegion& region = data.regions[index];
    const std::uint64_t first = (region.start + segment - 1) / segment;
    const std::uint64_t last = region.end / segment;  // exclusive; a segment may end past the input
    const std::uint64_t held = std::min<std::uint64_t>(last, pairs.segment_count());
    const bool ends_at_input = region.end == data.size;
    const std::uint64_t upto = ends_at_input ? pairs.segment_count() : held;
    if (first >= upto) continue;
    RegionDigram digram;
    digram.region = index;
    digram.start = first * segment;
    digram.end = std::min(upto * segment, region.end);
    digram.pairs.assign(65536, 0);
    pairs.SumInto(first, upto, digram.pairs);
    data.region_digrams.push_back(std::move(digram));
  }
}

}  // namespace

void StripPoint::Merge(const StripPoint& next) {
  end = next.end;
  blocks += next.blocks;
  entropy_sum += next.entropy_sum;
  entropy_min = std::min(entropy_min, next.entropy_min);
  entropy_max = std::max(entropy_max, next.entropy_max);
  for (std::size_t k = 0; k < class_bytes.size(); ++k) class_bytes[k] += next.class_bytes[k];
}

std::uint64_t ReportBlockSize(std::optional<std::uint64_t> size) {
  if (!size) return std::uint64_t{64} << 10;
  std::uint64_t block = kReportMinBlock;
  while (block < kMaxMapBlock && (*size + block - 1) / block > kReportMaxBlocks) block *= 2;
  return block;
}

PageRun::PageRun(const PageRequest& page_request) : request(page_request), file(request.path) {
  OpenPage(request.page_path, request.path, writer);
  size = SizeBeforeReading(file);
}

ReportData PageRun::Read() {
  ReportData data;
  data.path = request.path;
  data.block_size = ReportBlockSize(size);
  const std::uint64_t blocks = size ? (*size + data.block_size - 1) / data.block_size : 0;
  // Files up to the budget are paired whole; larger ones from a sample of
  // every block, of a power of two of at least 256 bytes.
  std::uint64_t sample = data.block_size;
  if (!size) {
    sample = 4096;
  } else if (*size > kPairSampleBudget) {
    sample = std::max<std::uint64_t>(256, std::bit_floor(kPairSampleBudget / std::max<std::uint64_t>(blocks, 1)));
    sample = std::min(sample, data.block_size);
  }
  data.pair_sample = sample;
  const std::uint64_t segment_blocks =
      std::max<std::uint64_t>(1, (blocks + kDigramSegments - 1) / kDigramSegments);
  PairCounter pairs(data.block_size, sample, segment_blocks * data.block_size);

  StripCollector strip(data, data.block_size);
  CodecRegions cut(strip, CutWindow(file), CutRefetch(file));
  EntropyMap map(data.block_size, cut);
  ContainerFinder containers;
  cut.FollowContainers(containers);  // the containers' headers cut as the map's do
  StreamTap tap(data, cut, containers);
  BackgroundFinder streams(tap);
  SectionRanges sections(file, size);
  try {
    file.ReadAll([&](Bytes bytes) {
      // The containers first: a stream is handed on only once a container
      // that may hold it has been opened.
      cut.AddContainerBytes(bytes);
      streams.Add(bytes);
      if (!file.seekable()) cut.AddBytes(bytes);
      map.Add(bytes);
      pairs.Add(bytes);
      sections.Add(bytes);
    });
  } catch (const Failure&) {
    streams.DrainAfterReadFailure();
    throw;
  }
  map.Finish();
  containers.Finish();
  streams.Finish();
  cut.Finish();
  data.summary = cut.Adjust(map.summary());
  data.size = data.histogram.Total();
  {
    std::vector<Container> found = containers.containers();
    NestContents(found, std::move(tap.held), data.size);
    for (const Container& c : found) data.container_summary.Add(c);
    if (found.size() > kReportTableRows) found.resize(kReportTableRows);
    data.containers = std::move(found);
  }
  data.sections = sections.Finish();
  data.section_count = data.sections.sections.size();
  if (data.sections.sections.size() > kReportTableRows) data.sections.sections.resize(kReportTableRows);
  data.figures = MeasureFigures(data.histogram, static_cast<double>(data.size));
  BuildPyramid(data, strip.Take());
  pairs.Finish();
  data.paired_bytes = pairs.paired();
  data.pairs.assign(65536, 0);
  pairs.SumInto(0, pairs.segment_count(), data.pairs);
  RegionPairs(data, pairs);
  return data;
}

}  // namespace skorvan
