// SPDX-License-Identifier: Apache-2.0
#include "streams/held_streams.h"

#include <algorithm>

namespace skorvan {

HeldStreams::HeldStreams(std::size_t in_memory) : in_memory_(std::max<std::size_t>(in_memory, 1)) {}

void HeldStreams::Add(const CodecStream& stream) {
  memory_.emplace(stream.offset, stream);
  ++size_;
  // Once a write has failed, no_file_ stays set and every later stream stays in memory, however
  // many there are.
  if (memory_.size() >= in_memory_ && !no_file_) Spill();
}

void HeldStreams::Spill() {
  // Written a batch at a time, and counted only once all is written: after
  // a failure the streams stay in memory.
  const std::uint64_t start = file_.size();
  std::vector<CodecStream> batch;
  // Streams are written in the map's offset order, so each run in the file is sorted, a batch of
  // at most 4096 records at a time.
  batch.reserve(std::min<std::size_t>(memory_.size(), 4096));
  auto flush = [&] {
    const bool written = file_.Append(std::as_bytes(std::span(batch)));
    batch.clear();
    return written;
  };
  for (const auto& [offset, stream] : memory_) {
    batch.push_back(stream);
    if (batch.size() == batch.capacity() && !flush()) {
      no_file_ = true;
      return;
    }
  }
  if (!batch.empty() && !flush()) {
    no_file_ = true;
    return;
  }
  // The run records where its records start in the file and how many there are; Refill then loads
  // its first chunk, so a run's buffer is never empty while it is listed.
  runs_.push_back(Run{start, memory_.size(), {}, 0});
  memory_.clear();
  Refill(runs_.back());
}

void HeldStreams::Refill(Run& run) {
  // run.at is a byte offset into the file and run.left a count of records; each refill reads at
  // most kRunBuffer records.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(run.left, kRunBuffer));
  run.buffer.resize(want);
  file_.ReadAt(run.at, std::as_writable_bytes(std::span(run.buffer)));
  run.at += want * sizeof(CodecStream);
  run.left -= want;
  run.next = 0;
}

std::size_t HeldStreams::First() const {
  // Runs are older than memory, and older runs older than newer: among
  // equal offsets the first found wins.
  std::size_t first = runs_.size();
  bool have = !memory_.empty();
  std::uint64_t offset = have ? memory_.begin()->first : 0;
  for (std::size_t i = runs_.size(); i-- > 0;) {
    const std::uint64_t at = runs_[i].buffer[runs_[i].next].offset;
    if (!have || at <= offset) {
      first = i;
      offset = at;
      have = true;
    }
  }
  return first;
}

std::uint64_t HeldStreams::first_offset() const {
  const std::size_t first = First();
  // Needs at least one stream held: memory's first key is read when First picks no run.
  return first == runs_.size() ? memory_.begin()->first : runs_[first].buffer[runs_[first].next].offset;
}

CodecStream HeldStreams::TakeFirst() {
  // Needs at least one stream held.
  --size_;
  const std::size_t first = First();
  if (first == runs_.size()) {
    const CodecStream stream = memory_.begin()->second;
    memory_.erase(memory_.begin());
    return stream;
  }
  Run& run = runs_[first];
  const CodecStream stream = run.buffer[run.next++];
  if (run.next == run.buffer.size()) {
    if (run.left > 0) {
      Refill(run);
    } else {
      runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first));
      // Once the last run is dropped, the file is cleared, so the next Spill writes from its
      // start.
      if (runs_.empty()) file_.Clear();
    }
  }
  return stream;
}

}  // namespace skorvan
