// SPDX-License-Identifier: Apache-2.0
#include "map/codec_regions.h"

#include <algorithm>
#include <limits>

namespace skorvan {
namespace {

// Formats whose own framing cuts what begins inside them into pieces
// (eraseblock and node headers, chunk headers, blocks and fragments).
bool CutsContents(ContainerFormat format) {
  switch (format) {
    case ContainerFormat::kUbi: case ContainerFormat::kJffs2: case ContainerFormat::kAndroidSparse:
    case ContainerFormat::kSquashfs:
      return true;
    default:
      return false;
  }
}

}  // namespace

void CodecRegions::Reach::Add(std::uint64_t offset, std::uint64_t end) {
  if (any && offset == last) {
    last_reach = std::max(last_reach, end);
    return;
  }
  if (any) before = std::max(before, last_reach);
  any = true;
  last = offset;
  last_reach = end;
}

std::uint64_t CodecRegions::Reach::At(std::uint64_t offset) const {
  return any && last < offset ? std::max(before, last_reach) : before;
}

void CodecRegions::OnRegion(const MapRegion& region) {
  regions_.push_back(region);
  Flush();
}

void CodecRegions::OnStream(const CodecStream& stream) {
  // Every stream with a length may hold a container that begins inside it.
  if (containers_settled_ != std::numeric_limits<std::uint64_t>::max() || !pending_.empty()) {
    met_.push_back({stream.offset, stream.length.value_or(0)});
  }
  if (!stream.length || *stream.length == 0) return;
  if (stream.status != StreamStatus::kVerified && stream.status != StreamStatus::kUnchecked) return;
  AddCut({stream.offset, stream.offset + *stream.length, stream.codec, std::nullopt});
}

void CodecRegions::OnContainer(const Container& container) {
  const bool contents_checked = container.status == ContainerStatus::kVerified &&
                                container.format != ContainerFormat::kTar &&
                                container.format != ContainerFormat::kUbi;
  pending_.emplace(container.offset,
                   Pending{container.offset + container.header, container.end(), container.format, contents_checked});
}

void CodecRegions::FollowContainers(ContainerFinder& finder) {
  containers_ = &finder;
  finder.set_listener([this](const Container& container) { OnContainer(container); });
  ContainersSettled(0);
}

void CodecRegions::AddContainerBytes(std::span<const std::uint8_t> bytes) {
  containers_->Add(bytes);
  ContainersSettled(containers_->settled());
}

void CodecRegions::ContainersSettled(std::uint64_t offset) {
  containers_settled_ = offset;
  Flush();
}

void CodecRegions::AddCut(const Range& cut) {
  if (cut.start < done_) return;  // inside a region handed on
  if (cut.codec) {
    // Streams come in order of offset, after every header decided before
    // them: a header that the stream overlaps gives way to it; a stream
    // inside another's region stays in it.
    while (!cuts_.empty() && cuts_.back().end > cut.start && cuts_.back().container) cuts_.pop_back();
    if (!cuts_.empty() && cuts_.back().end > cut.start) return;
    cuts_.push_back(cut);
    return;
  }
  const auto next = std::upper_bound(cuts_.begin(), cuts_.end(), cut.start,
                                     [](std::uint64_t start, const Range& r) { return start < r.start; });
  if (next != cuts_.begin() && std::prev(next)->end > cut.start) return;
  if (next != cuts_.end() && next->start < cut.end) return;
  cuts_.insert(next, cut);
}

void CodecRegions::Decide() {
  const std::uint64_t limit = Settled();
  while (!pending_.empty() && pending_.begin()->first < limit) {
    const std::uint64_t offset = pending_.begin()->first;
    const Pending container = pending_.begin()->second;
    pending_.erase(pending_.begin());
    while (!met_.empty() && met_.front().offset < offset) {
      stream_reach_.Add(met_.front().offset, met_.front().offset + met_.front().length);
      met_.pop_front();
    }
    const bool in_cut = stream_reach_.At(offset) > offset || container_reach_.At(offset) > offset;
    if (CutsContents(container.format)) container_reach_.Add(offset, container.end);
    if (in_cut && !container.contents_checked) continue;
    if (container.header_end > offset) AddCut({offset, container.header_end, std::nullopt, container.format});
  }
  // The streams before any container still to come are needed only as the
  // furthest end they reach.
  const std::uint64_t next = pending_.empty() ? containers_settled_ : std::min(containers_settled_, pending_.begin()->first);
  while (!met_.empty() && met_.front().offset < next) {
    stream_reach_.Add(met_.front().offset, met_.front().offset + met_.front().length);
    met_.pop_front();
  }
}

void CodecRegions::Settled(std::uint64_t offset) {
  settled_ = std::max(settled_, offset);
  Flush();
  // No stream or header still to come starts before Settled(), and the
  // cuts known start where they start: the blocks before both are cut only
  // where the map's regions are.
  ledger_.Compact(cuts_.empty() ? Settled() : std::min(Settled(), cuts_.front().start));
}

void CodecRegions::Finish() {
  settled_ = std::numeric_limits<std::uint64_t>::max();
  containers_settled_ = std::numeric_limits<std::uint64_t>::max();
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
  Decide();
  for (;;) {
    // Regions wholly handed on are done with.
    while (!regions_.empty() && regions_.front().end <= done_) regions_.pop_front();
    if (regions_.empty()) return;
    const std::uint64_t known_end = regions_.back_end();
    if (!cuts_.empty() && cuts_.front().start <= done_) {
      // A stream's or a header's own region, once the map has reached its
      // end (and, for a header, once no stream can begin inside it).
      const Range range = cuts_.front();
      if (known_end < range.end) return;
      if (range.container && settled_ < range.end) return;
      MapRegion cut = ledger_.Region(range.start, range.end);
      cut.data_class = range.codec ? DataClass::kCompressed : DataClass::kStructure;
      cut.codec = range.codec;
      cut.container = range.container;
      cuts_.pop_front();
      Emit(cut);
      continue;
    }
    // The rest of the first region, up to the next cut's start: only once
    // no stream or header can still be found before that point.
    const MapRegion region = regions_.front();
    const std::uint64_t end = cuts_.empty() ? region.end : std::min(region.end, cuts_.front().start);
    if (Settled() < end) return;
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
