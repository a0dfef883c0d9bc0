// SPDX-License-Identifier: Apache-2.0
// The report page's computation, `-f FILE -report PAGE`: everything the
// program knows of one file, gathered from one read of it, as values that
// the page's document (page/page_document.h) embeds.
//
// The input is read once (io/file_source.h). Every block goes to
//   - the entropy map (map/entropy_map.h) at the report's block size, its
//     regions cut at the codec streams of the same read
//     (map/codec_regions.h), exactly as `-f FILE -map BLOCK` gives them;
//   - the stream finder, on the second core (streams/background_finder.h),
//     and the container finder (containers/container_finder.h): the
//     streams and containers `-f FILE -streams` lists;
//   - for ELF, PE and Mach-O files, the section ranges (as -sections
//     measures them, scan/section_ranges.h);
//   - the byte counts of the whole file, and the byte pairs of a sample.
//
// Bounded whatever the input (a 16 GiB file included):
//   - blocks: the report's block size cuts a file of known size into at
//     most kReportMaxBlocks blocks; an input of unknown size (a pipe) that
//     outgrows them has its points merged in pairs, so a point then stands
//     for 2, 4, ... blocks (`blocks_per_point`);
//   - the pyramid: level 0 is one point per block (or per merged group);
//     each level above has one point for every kPyramidFanOut points of
//     the one below, up to a level of at most kPyramidTop points;
//   - tables: the first kReportTableRows regions, streams, containers and
//     sections, with the totals of all of them;
//   - byte pairs: from the first `pair_sample` bytes of every block (the
//     whole block for files up to kPairSampleBudget bytes), so at most
//     about kPairSampleBudget bytes are paired; the pairs of the whole
//     file and of kDigramSegments equal segments, and the pairs of the
//     kRegionDigrams largest regions summed over the segments that lie
//     wholly inside them.
#ifndef SKORVAN_PAGE_PAGE_H_
#define SKORVAN_PAGE_PAGE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_histogram.h"
#include "core/data_class.h"
#include "containers/container.h"
#include "core/figures.h"
#include "io/file_source.h"
#include "io/page_writer.h"
#include "map/entropy_map.h"
#include "sections/sections.h"
#include "streams/stream_finder.h"

namespace skorvan {

inline constexpr std::uint64_t kReportMaxBlocks = std::uint64_t{1} << 15;
inline constexpr std::uint64_t kReportMinBlock = 1024;
inline constexpr std::size_t kPyramidFanOut = 4;
inline constexpr std::size_t kPyramidTop = 512;
inline constexpr std::size_t kReportTableRows = 1000;
inline constexpr int kDigramSegments = 32;
inline constexpr int kRegionDigrams = 3;
inline constexpr std::uint64_t kPairSampleBudget = std::uint64_t{16} << 20;

// The smallest power of two of at least kReportMinBlock bytes that cuts
// `size` bytes into at most kReportMaxBlocks blocks (at most kMaxMapBlock);
// 64 KiB for an input of unknown size.
std::uint64_t ReportBlockSize(std::optional<std::uint64_t> size);

// One point of the strip: the blocks it stands for, their mean, lowest and
// highest entropy and the bytes of each class among them.
struct StripPoint {
  std::uint64_t start = 0, end = 0, blocks = 0;
  double entropy_sum = 0, entropy_min = 8, entropy_max = 0;
  std::array<std::uint64_t, kDataClassCount> class_bytes{};
  double mean() const { return blocks == 0 ? 0 : entropy_sum / static_cast<double>(blocks); }
  void Merge(const StripPoint& next);
};

// 256 x 256 counts: [first byte * 256 + second byte].
using PairCounts = std::vector<std::uint64_t>;

struct RegionDigram {
  std::size_t region = 0;   // index into ReportData::regions
  std::uint64_t start = 0;  // the segments summed: [start, end)
  std::uint64_t end = 0;
  PairCounts pairs;
};

struct ReportData {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t block_size = 0;
  std::uint64_t blocks_per_point = 1;
  std::vector<std::vector<StripPoint>> pyramid;  // [0] the finest
  std::vector<MapRegion> regions;  // the first kReportTableRows
  MapSummary summary;
  std::vector<CodecStream> streams;  // the first kReportTableRows
  StreamSummary stream_summary;
  std::vector<Container> containers;  // the first kReportTableRows
  ContainerSummary container_summary;
  SectionsResult sections;  // sections cut to the first kReportTableRows
  std::size_t section_count = 0;
  ByteHistogram histogram;  // of the whole file
  ByteFigures figures;  // of the whole file (no sequence figures)
  std::uint64_t pair_sample = 0;  // bytes paired from each block
  std::uint64_t paired_bytes = 0;
  PairCounts pairs;  // of the whole file's sample
  std::vector<RegionDigram> region_digrams;
};

struct PageRequest {
  std::string path;
  std::string page_path;
};

// What both renderers set up before reading: the input and the page's
// writer (made first: a page that may not or cannot be made throws
// Failure{kPageIsInput, kNotRegularFile or kPageNotCreated} before any
// output).
struct PageRun {
  explicit PageRun(const PageRequest& request);
  // Reads the whole input once and gathers the report. An input that
  // cannot be read throws Failure.
  ReportData Read();

  PageRequest request;
  InputFile file;
  std::optional<PageWriter> writer;
  std::optional<std::uint64_t> size;
};

}  // namespace skorvan

#endif  // SKORVAN_PAGE_PAGE_H_
