// SPDX-License-Identifier: Apache-2.0
// The regions that the cut at codec streams (map/codec_regions.h) holds
// while the streams up to their end are not yet known, first in first out,
// in memory that does not grow with their number: the first kBatch and the
// last kBatch in memory, the ones between in batches in temporary files
// (io/record_spill.h), each file written and then read back once. A candidate
// stream left open over a long input (a 2-byte zlib header in front of a
// large file) holds every region after it; this keeps them on the disk
// (about 90 bytes a region). Where no temporary file can be made or
// written, the regions stay in memory: none is ever lost.
#ifndef SKORVAN_MAP_REGION_QUEUE_H_
#define SKORVAN_MAP_REGION_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "io/record_spill.h"
#include "map/entropy_map.h"

namespace skorvan {

class RegionQueue {
 public:
  static constexpr std::size_t kBatch = 4096;

  bool empty() const { return count_ == 0; }
  std::uint64_t size() const { return count_; }
  // The first region; the queue must not be empty.
  const MapRegion& front();
  void pop_front();
  void push_back(const MapRegion& region);
  // The end of the last region pushed; the queue must not be empty.
  std::uint64_t back_end() const { return back_end_; }

 private:
  // A batch of regions written to a temporary file and not yet read back,
  // or kept in memory where the file failed.
  struct Segment {
    Segment() : file("(the map's temporary file)") {}
    SpillFile file;
    std::uint64_t written = 0, read = 0;
    bool reading = false;
    std::vector<MapRegion> memory;  // where the file failed
  };
  void Refill();
  void SpillTail();

  std::deque<MapRegion> head_;
  std::deque<std::unique_ptr<Segment>> middle_;
  std::vector<MapRegion> tail_;
  std::uint64_t count_ = 0;
  std::uint64_t back_end_ = 0;
  bool no_file_ = false;
};

}  // namespace skorvan

#endif  // SKORVAN_MAP_REGION_QUEUE_H_
