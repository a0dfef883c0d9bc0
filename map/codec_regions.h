// SPDX-License-Identifier: Apache-2.0
// The map's regions cut at the edges of the codec streams found in the same
// read (streams/stream_finder.h).
//
// CodecRegions stands between the entropy map and its visitors: blocks pass
// through; regions are held until the streams up to their end are known
// (Settled), then handed on cut so that each `verified` or `unchecked`
// stream is a region of its own, exactly from its first to its last byte,
// with class `compressed` and `codec` its codec's name. Bytes in no stream
// keep their regions, cut where a stream begins or ends; a piece cut from a
// region carries that region's figures. A stream's region carries the
// length-weighted mean entropy of the regions it overlaps, their lowest and
// highest block entropies, their block count, and the chi-square p of the
// one it overlaps most. Streams of other statuses (truncated, limit) cut
// nothing. The regions handed on still tile the input in order.
//
// Memory: the regions and streams between the last settled offset and the
// map's last region; a long stream holds the (few) regions inside it.
#ifndef SKORVAN_MAP_CODEC_REGIONS_H_
#define SKORVAN_MAP_CODEC_REGIONS_H_

#include <cstdint>
#include <deque>

#include "map/entropy_map.h"
#include "streams/background_finder.h"
#include "streams/stream_finder.h"

namespace skorvan {

class CodecRegions : public MapVisitor, public BackgroundFinder::Receiver {
 public:
  explicit CodecRegions(MapVisitor& next) : next_(next) {}
  void OnBlock(const MapBlock& block) override { next_.OnBlock(block); }
  void OnRegion(const MapRegion& region) override;
  void OnStream(const CodecStream& stream) override;
  // Every stream that starts before `offset` has been handed to OnStream.
  void Settled(std::uint64_t offset) override;
  // The map and the finder have finished: hands on what is held.
  void Finish();
  // `summary` with its bytes per class and region count taken from the
  // regions handed on.
  MapSummary Adjust(MapSummary summary) const;

 private:
  struct Range {
    std::uint64_t start, end;
    Codec codec;
  };
  void Flush();
  void Emit(const MapRegion& region);

  MapVisitor& next_;
  std::deque<MapRegion> regions_;
  std::deque<Range> streams_;
  std::uint64_t settled_ = 0;
  std::uint64_t done_ = 0;  // everything before it has been handed on
  std::array<std::uint64_t, kDataClassCount> bytes_{};
  std::uint64_t count_ = 0;
};

}  // namespace skorvan

#endif  // SKORVAN_MAP_CODEC_REGIONS_H_
