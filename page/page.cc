// SPDX-License-Identifier: Apache-2.0
#include "page/page.h"

#include <algorithm>
#include <bit>

#include "core/byte_histogram.h"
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
// to the cut of the map's regions.
class StreamTap : public BackgroundFinder::Receiver {
 public:
  StreamTap(ReportData& data, CodecRegions& cut) : data_(data), cut_(cut) {}
  void OnStream(const CodecStream& stream) override {
    data_.stream_summary.Add(stream);
    if (data_.streams.size() < kReportTableRows) data_.streams.push_back(stream);
    cut_.OnStream(stream);
  }
  void Settled(std::uint64_t offset) override { cut_.Settled(offset); }

 private:
  ReportData& data_;
  CodecRegions& cut_;
};

// The byte pairs of the first `sample` bytes of every block, per segment of
// the input. A pair is two neighbouring bytes both in one block's sample.
class PairCounter {
 public:
  PairCounter(std::uint64_t block_size, std::uint64_t sample, std::uint64_t segment)
      : block_size_(block_size), sample_(sample), segment_(segment) {}

  void Add(Bytes bytes) {
    while (!bytes.empty()) {
      const std::uint64_t in_block = position_ % block_size_;
      if (in_block >= sample_) {
        const std::uint64_t skip = std::min<std::uint64_t>(block_size_ - in_block, bytes.size());
        position_ += skip;
        bytes = bytes.subspan(skip);
        continue;
      }
      const std::uint64_t take = std::min<std::uint64_t>(sample_ - in_block, bytes.size());
      std::uint32_t* counts = Segment(position_);
      std::size_t i = 0;
      std::uint32_t previous = previous_;
      if (in_block == 0) {
        previous = bytes[0];
        i = 1;
      }
      // A run of one value adds to one cell: counted as a run, so that long
      // runs (zeros, fill) do not wait on the same cell byte after byte.
      std::uint32_t run = 0;
      for (; i < take; ++i) {
        const std::uint32_t next = bytes[i];
        if (next == previous) {
          ++run;
          continue;
        }
        counts[previous << 8 | previous] += run;
        run = 0;
        ++counts[previous << 8 | next];
        previous = next;
      }
      counts[previous << 8 | previous] += run;
      previous_ = previous;
      paired_ += take;
      position_ += take;
      bytes = bytes.subspan(take);
    }
  }

  std::uint64_t segment() const { return segment_; }
  std::uint64_t paired() const { return paired_; }
  const std::vector<std::vector<std::uint32_t>>& segments() const { return segments_; }

 private:
  std::uint32_t* Segment(std::uint64_t offset) {
    // Segments never cross a block: a sample lies in one.
    std::uint64_t index = offset / segment_;
    while (index >= static_cast<std::uint64_t>(kDigramSegments)) {
      // Only a pipe of more than 2 TiB pairs 4 Gi bytes in one segment:
      // its counts stop at the largest 32-bit count.
      for (std::size_t i = 0; i < segments_.size(); i += 2) {
        std::vector<std::uint32_t>& into = segments_[i / 2];
        if (i / 2 != i) into = std::move(segments_[i]);
        if (i + 1 < segments_.size()) {
          for (std::size_t k = 0; k < into.size(); ++k) {
            const std::uint64_t sum = std::uint64_t{into[k]} + segments_[i + 1][k];
            into[k] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, UINT32_MAX));
          }
        }
      }
      segments_.resize((segments_.size() + 1) / 2);
      segment_ *= 2;
      index = offset / segment_;
    }
    while (segments_.size() <= index) segments_.emplace_back(65536, 0);
    return segments_[index].data();
  }

  std::uint64_t block_size_, sample_, segment_;
  std::uint64_t position_ = 0;
  std::uint64_t paired_ = 0;
  std::uint32_t previous_ = 0;
  std::vector<std::vector<std::uint32_t>> segments_;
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
    const std::uint64_t held = std::min<std::uint64_t>(last, pairs.segments().size());
    const bool ends_at_input = region.end == data.size;
    const std::uint64_t upto = ends_at_input ? pairs.segments().size() : held;
    if (first >= upto) continue;
    RegionDigram digram;
    digram.region = index;
    digram.start = first * segment;
    digram.end = std::min(upto * segment, region.end);
    digram.pairs.assign(65536, 0);
    for (std::uint64_t s = first; s < upto; ++s) {
      const std::vector<std::uint32_t>& counts = pairs.segments()[s];
      for (std::size_t k = 0; k < 65536; ++k) digram.pairs[k] += counts[k];
    }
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
  StreamTap tap(data, cut);
  BackgroundFinder streams(tap);
  SectionRanges sections(file, size);
  try {
    file.ReadAll([&](Bytes bytes) {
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
  streams.Finish();
  cut.Finish();
  data.summary = cut.Adjust(map.summary());
  data.size = data.histogram.Total();
  data.sections = sections.Finish();
  data.section_count = data.sections.sections.size();
  if (data.sections.sections.size() > kReportTableRows) data.sections.sections.resize(kReportTableRows);
  data.figures = MeasureFigures(data.histogram, static_cast<double>(data.size));
  BuildPyramid(data, strip.Take());
  data.paired_bytes = pairs.paired();
  data.pairs.assign(65536, 0);
  for (const std::vector<std::uint32_t>& counts : pairs.segments()) {
    for (std::size_t k = 0; k < 65536; ++k) data.pairs[k] += counts[k];
  }
  RegionPairs(data, pairs);
  return data;
}

}  // namespace skorvan
