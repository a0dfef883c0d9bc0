// SPDX-License-Identifier: Apache-2.0
// The regions that the cut at codec streams (map/codec_regions.h) holds
// while the streams up to their end are not yet known, first in first out,
// in memory that does not grow with their number: io/record_spill.h's
// queue, with at most kBatch of them in memory and the rest in its
// temporary file. A candidate stream left open over a long input (a 2-byte
// zlib header in front of a large file) holds every region after it; this
// keeps them on the disk (about 90 bytes a region). Where no temporary file
// can be made or written, the regions stay in memory: none is ever lost.
#ifndef SKORVAN_MAP_REGION_QUEUE_H_
#define SKORVAN_MAP_REGION_QUEUE_H_

#include <cstddef>
#include <cstdint>

#include "io/record_spill.h"
#include "map/entropy_map.h"

namespace skorvan {

class RegionQueue : public RecordQueue<MapRegion> {
 public:
  static constexpr std::size_t kBatch = kHeld;

  RegionQueue() : RecordQueue("(the map's temporary file)") {}
  // The first region; the queue must not be empty.
  const MapRegion& front() { return Front(); }
  void pop_front() { Pop(); }
  void push_back(const MapRegion& region) {
    back_end_ = region.end;
    Push(region);
  }
  // The end of the last region pushed; the queue must not be empty.
  std::uint64_t back_end() const { return back_end_; }

 private:
  std::uint64_t back_end_ = 0;
};

}  // namespace skorvan

#endif  // SKORVAN_MAP_REGION_QUEUE_H_
