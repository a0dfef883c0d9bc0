// SPDX-License-Identifier: Apache-2.0
#include "streams/background_finder.h"

#include <cstring>
#include <system_error>

namespace skorvan {

BackgroundFinder::BackgroundFinder(Receiver& receiver) : receiver_(receiver) {
  if (std::thread::hardware_concurrency() < 2) return;
  try {
    ring_.resize(kSlots);
    lengths_.resize(kSlots);
    thread_ = std::thread([this] { Run(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    threaded_ = false;
  } catch (const std::bad_alloc&) {
    threaded_ = false;
  }
}

BackgroundFinder::~BackgroundFinder() { Stop(); }

void BackgroundFinder::Stop() {
  if (!threaded_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
  thread_.join();
  threaded_ = false;
}

void BackgroundFinder::Run() {
  for (;;) {
    std::size_t slot = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return taken_ < queued_ || done_; });
      if (taken_ == queued_) return;  // done, and every block taken
      slot = static_cast<std::size_t>(taken_ % kSlots);
    }
    try {
      if (!failure_) finder_.Add(std::span<const std::uint8_t>(ring_[slot].data(), lengths_[slot]));
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      failure_ = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_.insert(ready_.end(), collect_.found.begin(), collect_.found.end());
      collect_.found.clear();
      settled_ = finder_.settled();
      ++taken_;
    }
    changed_.notify_all();
  }
}

void BackgroundFinder::Add(std::span<const std::uint8_t> block) {
  if (!threaded_) {
    finder_.Add(block);
    Drain();
    return;
  }
  std::size_t slot = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queued_ - taken_ < kSlots || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    slot = static_cast<std::size_t>(queued_ % kSlots);
  }
  // The slot is the caller's until queued_ moves past it.
  if (ring_[slot].size() < block.size()) ring_[slot].resize(block.size());
  if (!block.empty()) std::memcpy(ring_[slot].data(), block.data(), block.size());
  lengths_[slot] = block.size();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++queued_;
  }
  changed_.notify_all();
  Drain();
}

void BackgroundFinder::Drain() {
  std::vector<CodecStream> streams;
  std::uint64_t settled = 0;
  if (threaded_) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
    streams.swap(ready_);
    settled = settled_;
  } else {
    streams.swap(collect_.found);
    settled = finder_.settled();
  }
  for (const CodecStream& stream : streams) receiver_.OnStream(stream);
  receiver_.Settled(settled);
}

void BackgroundFinder::Finish() {
  if (threaded_) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return taken_ == queued_; });
      if (failure_) std::rethrow_exception(failure_);
    }
    Stop();
  }
  finder_.Finish();
  ready_.insert(ready_.end(), collect_.found.begin(), collect_.found.end());
  collect_.found.clear();
  for (const CodecStream& stream : ready_) receiver_.OnStream(stream);
  ready_.clear();
  receiver_.Settled(finder_.settled());
}

}  // namespace skorvan
