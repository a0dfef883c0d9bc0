// SPDX-License-Identifier: Apache-2.0
#include "map/region_queue.h"

#include <span>

namespace skorvan {

// A region goes straight to head_ only while nothing waits behind it, which keeps the order first
// in, first out.
void RegionQueue::push_back(const MapRegion& region) {
  ++count_;
  back_end_ = region.end;
  if (middle_.empty() && tail_.empty() && head_.size() < kBatch) {
    head_.push_back(region);
    return;
  }
  tail_.push_back(region);
  if (tail_.size() >= kBatch) SpillTail();
}

void RegionQueue::SpillTail() {
  // A file already being read back takes no more: a new one is begun.
  if (middle_.empty() || middle_.back()->reading || !middle_.back()->memory.empty()) {
    middle_.push_back(std::make_unique<Segment>());
  }
  Segment& segment = *middle_.back();
  if (!no_file_ && segment.file.Append(std::as_bytes(std::span(tail_)))) {
    segment.written += tail_.size();
  } else {
    // After the first failed write, every later batch stays in memory. It goes in a segment of its
    // own when the current one already holds records on file, so the records on file are read back
    // before it.
    no_file_ = true;
    if (segment.written > 0) middle_.push_back(std::make_unique<Segment>());
    middle_.back()->memory = std::move(tail_);
  }
  tail_.clear();
}

void RegionQueue::Refill() {
  // Batches come from the oldest segment: a memory segment whole, or a file segment up to kBatch
  // records at a time. The segment is dropped once it is read to its end. With no segments left,
  // the regions still in tail_ are next.
  while (head_.empty() && !middle_.empty()) {
    Segment& segment = *middle_.front();
    if (!segment.memory.empty()) {
      head_.assign(segment.memory.begin(), segment.memory.end());
      middle_.pop_front();
      continue;
    }
    segment.reading = true;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(segment.written - segment.read, kBatch));
    std::vector<MapRegion> batch(want);
    segment.file.ReadAt(segment.read * sizeof(MapRegion), std::as_writable_bytes(std::span(batch)));
    segment.read += want;
    head_.assign(batch.begin(), batch.end());
    if (segment.read == segment.written) middle_.pop_front();
  }
  if (head_.empty()) {
    head_.assign(tail_.begin(), tail_.end());
    tail_.clear();
  }
}

// The queue must not be empty.
const MapRegion& RegionQueue::front() {
  if (head_.empty()) Refill();
  return head_.front();
}

void RegionQueue::pop_front() {
  if (head_.empty()) Refill();
  head_.pop_front();
  --count_;
}

}  // namespace skorvan
