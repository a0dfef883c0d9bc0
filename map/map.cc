// SPDX-License-Identifier: Apache-2.0
#include "map/map.h"

#include <vector>

#include "containers/container_finder.h"
#include "core/failure.h"
#include "map/codec_regions.h"
#include "streams/background_finder.h"

namespace skorvan {
namespace {

// The last bytes kept for measuring a block that a stream's edge cuts: a
// pipe's. A regular file's are read again (from the page cache, as a rule):
// copying every byte would cost more than reading a few blocks twice.
constexpr std::size_t kPipeWindow = std::size_t{4} << 20;

}  // namespace

std::size_t CutWindow(const InputFile& file) { return file.seekable() ? 0 : kPipeWindow; }

RegionLedger::Refetch CutRefetch(InputFile& file) {
  return [&file](std::uint64_t offset, std::span<std::uint8_t> out) {
    // The first read's failures are the ones reported.
    try {
      return file.seekable() && file.ReadInto(offset, out) == out.size();
    } catch (const Failure&) {
      return false;
    }
  };
}

namespace {

// Hands every block and region to each of a few visitors.
class FanOut : public MapVisitor {
 public:
  explicit FanOut(std::vector<MapVisitor*> visitors) : visitors_(std::move(visitors)) {}
  void OnBlock(const MapBlock& block) override {
    for (MapVisitor* v : visitors_) v->OnBlock(block);
  }
  void OnRegion(const MapRegion& region) override {
    for (MapVisitor* v : visitors_) v->OnRegion(region);
  }

 private:
  std::vector<MapVisitor*> visitors_;
};

// Reads the whole file through the map; the visitors see every block and
// region; a page, when asked for, is filled on the way.
MapSummary ReadMap(InputFile& file, std::uint64_t block_size, MapPage* page, StreamOptions options,
                   MapVisitor& visitor) {
  std::vector<MapVisitor*> visitors{&visitor};
  if (page != nullptr) visitors.push_back(page);
  FanOut fan_out(std::move(visitors));
  // The regions are cut at the edges of the codec streams of the same read.
  // The streams are found on the second core, beside the counting.
  // A block cut by a stream's edge is measured on its bytes: the last ones
  // are kept, and a regular file's older ones are read again.
  // The containers' headers cut them too: their readers run on this core,
  // between reads, as for the streams command.
  CodecRegions cut(fan_out, CutWindow(file), CutRefetch(file));
  EntropyMap map(block_size, cut);
  BackgroundFinder streams(cut, options);
  ContainerFinder containers;
  cut.FollowContainers(containers);
  try {
    file.ReadAll([&](Bytes bytes) {
      streams.Add(bytes);
      if (!file.seekable()) cut.AddBytes(bytes);
      map.Add(bytes);
      cut.AddContainerBytes(bytes);
    });
  } catch (const Failure&) {
    // The regions the map closed before a failed read are still handed on,
    // cut by the streams found so far (a candidate still open cuts
    // nothing), so that no region line that was known is lost.
    streams.DrainAfterReadFailure();
    cut.FinishAfterReadFailure();
    throw;
  }
  map.Finish();
  streams.Finish();
  containers.Finish();
  cut.Finish();
  return cut.Adjust(map.summary());
}

}  // namespace

// A regular file that reports 0 bytes is empty when a read at its start
// finds nothing (files under /proc report 0 and hold bytes).
std::optional<std::uint64_t> SizeBeforeReading(InputFile& file) {
  const std::optional<std::uint64_t> size = file.ProbeFileSize();
  if (size || !file.seekable()) return size;
  std::uint8_t first = 0;
  if (file.ReadInto(0, std::span<std::uint8_t>(&first, 1)) == 0) return 0;
  return std::nullopt;
}

void OpenPage(const std::string& page_path, const std::string& input_path, std::optional<PageWriter>& page) {
  page.emplace(page_path, input_path);
  switch (page->outcome()) {
    case SaveOutcome::kSaved: return;
    case SaveOutcome::kIsInput: Fail(FailureKind::kPageIsInput, page_path);
    case SaveOutcome::kNotAFile:
      Fail(FailureKind::kNotRegularFile, page_path, 0, "a page replaces only a regular file or a link to one");
    default: Fail(FailureKind::kPageNotCreated, page_path, page->os_error());
  }
}

std::optional<std::uint64_t> ParseMapBlockSize(std::string_view word) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    if (value > kMaxMapBlock) return std::nullopt;  // far out of range already
    value = value * 10 + static_cast<std::uint64_t>(word[i] - '0');
  }
  if (i == 0) return std::nullopt;
  if (i + 1 == word.size()) {
    const char unit = word[i];
    const int shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : -1;
    if (shift < 0 || value > kMaxMapBlock) return std::nullopt;
    value <<= shift;
  } else if (i != word.size()) {
    return std::nullopt;
  }
  if (value < kMinMapBlock || value > kMaxMapBlock) return std::nullopt;
  return value;
}

MapRun::MapRun(const MapRequest& request) : file(request.path), streams(request.streams) {
  if (request.page_path) OpenPage(*request.page_path, request.path, writer);
  size = SizeBeforeReading(file);
  block_size = request.block_size.value_or(DefaultMapBlockSize(size));
  if (request.page_path) page.emplace(request.path, size, block_size);
}

MapSummary MapRun::Read(MapVisitor& visitor) {
  return ReadMap(file, block_size, page ? &*page : nullptr, streams, visitor);
}

}  // namespace skorvan
