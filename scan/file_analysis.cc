// SPDX-License-Identifier: Apache-2.0
#include "scan/file_analysis.h"

#include <atomic>

#include "whole/whole.h"
#include "digest/sha256.h"
#include "containers/container_finder.h"
#include "map/codec_regions.h"
#include "scan/section_ranges.h"
#include "core/failure.h"
#include "io/file_source.h"

namespace skorvan {
namespace {

std::atomic<std::uint64_t> bytes_read{0};

// The map's blocks and regions are not kept: only its summary is recorded
// (with its regions cut at the codec streams, as -map cuts them), and the
// streams' totals.
class SummaryOnly : public MapVisitor {};

// Hands the streams on to the map's cut, keeping the extents of those that
// may hold a container or lie in one (as -streams does).
class StreamTap : public StreamSink {
 public:
  StreamTap(StreamSink& inner, const ContainerFinder& containers) : inner_(inner), containers_(containers) {}
  void OnStream(const CodecStream& stream) override {
    if (containers_.MayMeet(stream.offset + stream.length.value_or(1))) {
      held.push_back({stream.offset, stream.length.value_or(0)});
    }
    inner_.OnStream(stream);
  }
  std::vector<Extent> held;

 private:
  StreamSink& inner_;
  const ContainerFinder& containers_;
};

// The consumers of one file's blocks.
struct Consumers {
  Consumers(InputFile& file, std::optional<std::uint64_t> size)
      : cut(summary_only, 0,
            [&file](std::uint64_t offset, std::span<std::uint8_t> out) {
              try {
                return file.ReadInto(offset, out) == out.size();
              } catch (const Failure&) {
                return false;  // the block goes to the side holding most of it
              }
            }),
        map(DefaultMapBlockSize(size), cut),
        sections(file, size) {}

  WholeFileAccumulator whole_file{SequenceFigures::kTake};
  Sha256Digester sha256;
  SummaryOnly summary_only;
  // A block cut by a stream's edge is read again (a scan reads regular
  // files only), so that the piece's class is that of its own bytes.
  CodecRegions cut;
  EntropyMap map;
  SectionRanges sections;
  ContainerFinder containers;
  StreamTap tap{cut, containers};
  // The scan keeps the fast default: no raw deflate or LZMA-alone search.
  StreamFinder streams{tap, StreamOptions{}};

  void Consume(Bytes block) {
    whole_file.Add(block);
    sha256.Update(block);
    map.Add(block);
    containers.Add(block);
    streams.Add(block);
    cut.Settled(streams.settled());
    sections.Add(block);
    bytes_read.fetch_add(block.size(), std::memory_order_relaxed);
  }
};

}  // namespace

ScanRecord AnalyzeFile(const std::string& path, const std::atomic<bool>* stop) {
  ScanRecord record;
  record.path = path;
  std::optional<InputFile> file;
  try {
    file.emplace(path, OpenPolicy::kRegularNoFollow);
  } catch (const Failure& failure) {
    record.error = failure.kind == FailureKind::kCannotOpen ? OpenError(failure.os_error) : failure;
    record.error->subject = path;
    return record;
  }
  // The scan draws its own progress line for all files together.
  file->set_progress_terminal(nullptr);
  // A job keeps to its 16 MiB: no read-ahead ring. With one job the ring
  // would save the kernel's copying but take the scan past that bound.
  file->set_read_ahead(false);
  Consumers consumers(*file, file->ProbeFileSize());
  try {
    const auto check_stop = [stop] {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) throw ScanStopped{};
    };
    file->ReadAll([&consumers, &check_stop](Bytes block) {
      check_stop();
      consumers.Consume(block);
    });
    record.sections = consumers.sections.Finish(check_stop);
  } catch (const Failure& failure) {
    record.error = ReadError(failure.os_error);
    record.error->subject = path;
    return record;
  }
  WholeFileResult whole;
  consumers.whole_file.Finish(whole);
  record.size = whole.size;
  record.md5 = std::move(whole.md5);
  record.figures = whole.figures;
  record.uniformity_p = whole.uniformity_p;
  record.sha256 = consumers.sha256.HexDigest();
  consumers.map.Finish();
  consumers.streams.Finish();
  consumers.cut.Finish();
  record.map_summary = consumers.cut.Adjust(consumers.map.summary());
  record.streams = consumers.streams.summary();
  consumers.containers.Finish();
  std::vector<Container> containers = consumers.containers.containers();
  NestContents(containers, std::move(consumers.tap.held), whole.size);
  for (const Container& container : containers) record.containers.Add(container);
  return record;
}

std::uint64_t ScanBytesRead() { return bytes_read.load(std::memory_order_relaxed); }

}  // namespace skorvan
