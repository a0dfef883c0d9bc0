// SPDX-License-Identifier: Apache-2.0
#include "map/codec_regions.h"

#include <algorithm>
#include <limits>

namespace skorvan {

void CodecRegions::OnRegion(const MapRegion& region) {
  regions_.push_back(region);
  Flush();
}

void CodecRegions::OnStream(const CodecStream& stream) {
  if (!stream.length || *stream.length == 0) return;
  if (stream.status != StreamStatus::kVerified && stream.status != StreamStatus::kUnchecked) return;
  streams_.push_back({stream.offset, stream.offset + *stream.length, stream.codec});
}

void CodecRegions::Settled(std::uint64_t offset) {
  settled_ = std::max(settled_, offset);
  Flush();
  // No stream still to come starts before settled_, and the streams known
  // start where they start: the blocks before both are cut only where the
  // map's regions are.
  ledger_.Compact(streams_.empty() ? settled_ : std::min(settled_, streams_.front().start));
}

void CodecRegions::Finish() {
  settled_ = std::numeric_limits<std::uint64_t>::max();
  Flush();
}

void CodecRegions::FinishAfterReadFailure() {
  const std::uint64_t start = regions_.empty() ? done_ : regions_.back_end();
  if (blocks_end_ > std::max(start, done_)) {
    MapRegion open;
    open.start = start;
    open.end = blocks_end_;
    regions_.push_back(open);
    open_last_ = true;
  }
  Finish();
}

void CodecRegions::Emit(const MapRegion& region) {
  bytes_[static_cast<std::size_t>(region.data_class)] += region.length();
  ++count_;
  done_ = region.end;
  ledger_.Forget(done_);
  next_.OnRegion(region);
}

void CodecRegions::Flush() {
  for (;;) {
    // Regions wholly handed on are done with.
    while (!regions_.empty() && regions_.front().end <= done_) regions_.pop_front();
    if (regions_.empty()) return;
    const std::uint64_t known_end = regions_.back_end();
    if (!streams_.empty() && streams_.front().start <= done_) {
      // A stream's own region, once the map has reached its end.
      const Range stream = streams_.front();
      if (known_end < stream.end) return;
      MapRegion cut = ledger_.Region(stream.start, stream.end);
      cut.data_class = DataClass::kCompressed;
      cut.codec = stream.codec;
      streams_.pop_front();
      Emit(cut);
      continue;
    }
    // The rest of the first region, up to the next stream's start: only
    // once no stream can still be found before that point.
    const MapRegion region = regions_.front();
    const std::uint64_t end = streams_.empty() ? region.end : std::min(region.end, streams_.front().start);
    if (settled_ < end) return;
    // The region left open by a failed read is never handed on whole, nor
    // its piece after the last stream in it: its end is not known.
    if (open_last_ && regions_.size() == 1 && end == region.end) return;
    const std::uint64_t start = std::max(region.start, done_);
    if (start == region.start && end == region.end) {
      Emit(region);
    } else {
      Emit(ledger_.Region(start, end));
    }
  }
}

MapSummary CodecRegions::Adjust(MapSummary summary) const {
  summary.bytes = bytes_;
  summary.regions = count_;
  return summary;
}

}  // namespace skorvan
