// SPDX-License-Identifier: Apache-2.0
// The map's regions cut at the edges of the codec streams found in the same
// read (streams/stream_finder.h), and at the headers of the firmware
// containers found in it (containers/container_finder.h).
//
// CodecRegions stands between the entropy map and its visitors: blocks pass
// through; regions are held until the streams and containers up to their
// end are known (Settled, ContainersSettled), then handed on cut so that
// each `verified` or `unchecked` stream is a region of its own, exactly from
// its first to its last byte, with class `compressed` and `codec` its
// codec's name, and each listed container's leading header (Container::
// header) is a region of class `structure` with `container` its format.
// Bytes in neither keep their regions, cut where a stream or a header
// begins or ends. A region that nothing cuts is handed on as the map made
// it; a stream's or a header's region and every piece cut from a region
// get their own figures, measured on their own bytes (map/region_ledger.h):
// blocks, entropies, chi-square p, and, for a piece, the class of its own
// counts (ClassifyCounts). Streams of other statuses (truncated, limit) cut
// nothing. The regions handed on still tile the input in order.
//
// Which containers cut: those the streams command lists (NestContents's
// rule: one that begins inside a stream, or inside a UBI, JFFS2, Android
// sparse or squashfs container, only when `verified` by checks covering its
// contents). A header that overlaps a stream's region, or a header cut
// before it, is left to that region: the outer region is kept. So the cuts
// never depend on the order in which the two finders report.
//
// Memory: the regions and streams between the last settled offset and the
// map's last region, the regions past 8192 in temporary files
// (map/region_queue.h): a candidate left open over a long input holds every
// region after it, and so does a container being read (a squashfs is
// decided at its end); the ledger's cells of the blocks not yet handed on;
// the containers listed and not yet decided, and the extents of the streams
// met meanwhile (16 bytes each).
#ifndef SKORVAN_MAP_CODEC_REGIONS_H_
#define SKORVAN_MAP_CODEC_REGIONS_H_

#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "containers/container.h"
#include "containers/container_finder.h"
#include "map/entropy_map.h"
#include "map/region_ledger.h"
#include "map/region_queue.h"
#include "streams/background_finder.h"
#include "streams/stream_finder.h"

namespace skorvan {

class CodecRegions : public MapVisitor, public BackgroundFinder::Receiver {
 public:
  // `window_bytes` and `refetch`: where the bytes of a block cut by a
  // stream's edge come from (map/region_ledger.h).
  explicit CodecRegions(MapVisitor& next, std::size_t window_bytes = 0,
                        RegionLedger::Refetch refetch = {})
      : next_(next), ledger_(window_bytes, std::move(refetch)) {}
  void OnBlock(const MapBlock& block) override {
    ledger_.AddBlock(block, block.counts);
    blocks_end_ = block.offset + block.length;
    next_.OnBlock(block);
  }
  // The input's bytes, in order, given before the map counts them.
  void AddBytes(std::span<const std::uint8_t> bytes) { ledger_.AddBytes(bytes); }
  void OnRegion(const MapRegion& region) override;
  void OnStream(const CodecStream& stream) override;
  // Every stream that starts before `offset` has been handed to OnStream.
  void Settled(std::uint64_t offset) override;
  // Cuts at the leading headers of the containers `finder` lists, fed by
  // AddContainerBytes (which tells the cut how far the finder has settled).
  void FollowContainers(ContainerFinder& finder);
  void AddContainerBytes(std::span<const std::uint8_t> bytes);
  // A container listed (in any order; containers/container_finder.h).
  void OnContainer(const Container& container);
  // Every container that begins before `offset` has been handed to
  // OnContainer. Until the first call, containers are not waited for.
  void ContainersSettled(std::uint64_t offset);
  // The map and the finder have finished: hands on what is held.
  void Finish();
  // A read failed, the finder has handed on every stream it found (the map
  // is not finished): hands on the regions the map closed, and in the
  // region still open, each stream that ends within the blocks counted
  // with the pieces before it, each as a whole read would give it; nothing
  // after the last of them.
  void FinishAfterReadFailure();
  // `summary` with its bytes per class and region count taken from the
  // regions handed on.
  MapSummary Adjust(MapSummary summary) const;

 private:
  // A cut: a stream's extent, or a container header's.
  struct Range {
    std::uint64_t start, end;
    std::optional<Codec> codec;
    std::optional<ContainerFormat> container;
  };
  // A container listed and not yet decided.
  struct Pending {
    std::uint64_t header_end, end;
    ContainerFormat format;
    bool contents_checked;  // verified by checks over its contents
  };
  // The furthest end of extents added in order of offset, as seen from an
  // offset: of those that begin strictly before it.
  struct Reach {
    std::uint64_t before = 0;  // of the extents before `last`
    std::uint64_t last = 0, last_reach = 0;
    bool any = false;
    void Add(std::uint64_t offset, std::uint64_t end);
    std::uint64_t At(std::uint64_t offset) const;
  };
  std::uint64_t Settled() const { return std::min(settled_, containers_settled_); }
  // Decides the containers that begin before Settled().
  void Decide();
  void AddCut(const Range& cut);
  void Flush();
  void Emit(const MapRegion& region);

  MapVisitor& next_;
  RegionLedger ledger_;
  std::uint64_t blocks_end_ = 0;  // the end of the blocks counted
  ContainerFinder* containers_ = nullptr;  // the finder followed, if any
  bool open_last_ = false;        // the last region is the one the map left open
  RegionQueue regions_;
  std::deque<Range> cuts_;  // in order of start, none overlapping
  std::uint64_t settled_ = 0;
  std::uint64_t containers_settled_ = ~0ull;
  std::multimap<std::uint64_t, Pending> pending_;
  std::deque<Extent> met_;  // streams not yet in stream_reach_
  Reach stream_reach_, container_reach_;
  std::uint64_t done_ = 0;  // everything before it has been handed on
  std::array<std::uint64_t, kDataClassCount> bytes_{};
  std::uint64_t count_ = 0;
};

}  // namespace skorvan

#endif  // SKORVAN_MAP_CODEC_REGIONS_H_
