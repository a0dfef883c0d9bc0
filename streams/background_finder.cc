// SPDX-License-Identifier: Apache-2.0
#include "streams/background_finder.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace skorvan {
namespace {

// SKORVAN_FINDER_THREAD (see the header), else the cores.
bool WantThread() {
  const char* forced = std::getenv("SKORVAN_FINDER_THREAD");
  if (forced != nullptr && std::string_view(forced) == "1") return true;
  if (forced != nullptr && std::string_view(forced) == "0") return false;
  return std::thread::hardware_concurrency() >= 2;
}

}  // namespace

BackgroundFinder::BackgroundFinder(Receiver& receiver, StreamOptions options)
    : receiver_(receiver), finder_(collect_, options) {
  if (!WantThread()) return;
  try {
    // Queued, being fed and being filled: returning one never allocates.
    spare_.reserve(kSlots + 2);
    thread_ = std::thread([this] { Run(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    threaded_ = false;
  } catch (const std::bad_alloc&) {
    threaded_ = false;
  }
}

BackgroundFinder::~BackgroundFinder() { EndThread(false); }

void BackgroundFinder::EndThread(bool feed_all) {
  if (!threaded_) return;
  if (feed_all) {
    queue_.Close();
  } else {
    queue_.Stop();
  }
  thread_.join();
  threaded_ = false;
}

void BackgroundFinder::Run() {
  bool failed = false;
  while (std::optional<Block> block = queue_.Pop()) {
    try {
      if (!failed) {
        const std::span<const std::uint8_t> bytes(block->buffer.data(), block->length);
        if (!block->scanned) {
          block->headers.clear();
          ScanBlock(block->before.bytes(), bytes, block->base, block->headers, thread_scratch_, finder_.options());
        }
        finder_.AddScanned(bytes, block->headers);
      }
    } catch (...) {
      // Later blocks are still taken, unread, so that the caller never
      // waits for room; it sees the failure at its next call.
      failed = true;
      std::lock_guard<std::mutex> lock(mutex_);
      failure_ = std::current_exception();
    }
    decoding_.store(finder_.decoding(), std::memory_order_relaxed);
    collect_.settled = finder_.settled();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The settled offset goes with the streams before it: it moves on
      // only when none is left waiting in collect_.
      if (!ready_) {
        ready_ = std::move(collect_.found);
        settled_ = collect_.settled;
      }
      spare_.push_back(std::move(*block));
    }
  }
}

void BackgroundFinder::Add(std::span<const std::uint8_t> block) {
  if (!threaded_) {
    finder_.Add(block);
    total_ += block.size();
    Drain();
    return;
  }
  Block queued;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
    if (!spare_.empty()) {
      queued = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  std::uint8_t* const room = queued.buffer.Room(block.size());
  if (!block.empty()) std::memcpy(room, block.data(), block.size());
  queued.length = block.size();
  queued.before = carry_;
  queued.base = total_;
  queued.scanned = decoding_.load(std::memory_order_relaxed) || queue_.size() >= kBehind;
  if (queued.scanned) {
    queued.headers.clear();
    ScanBlock(carry_.bytes(), block, total_, queued.headers, caller_scratch_, finder_.options());
  }
  carry_.Add(block);
  total_ += block.size();
  queue_.Push(std::move(queued));
  Drain();
}

void BackgroundFinder::Drain() {
  const auto hand_on = [this](const CodecStream& stream) { receiver_.OnStream(stream); };
  std::unique_ptr<Queue> streams;
  std::uint64_t settled = 0;
  if (threaded_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failure_) std::rethrow_exception(failure_);
      streams = std::move(ready_);
      settled = settled_;
    }
    if (streams) streams->TakeAll(hand_on);
  } else {
    // Inline, or after the thread has ended: what it handed over, then the
    // rest.
    if (ready_) ready_->TakeAll(hand_on);
    ready_.reset();
    if (collect_.found) collect_.found->TakeAll(hand_on);
    settled = finder_.settled();
  }
  receiver_.Settled(settled);
}

void BackgroundFinder::DrainAfterReadFailure() noexcept {
  EndThread(true);
  try {
    Drain();
  } catch (...) {
    // The finder's own failure: the read's is the one to report.
  }
}

void BackgroundFinder::Finish() {
  if (threaded_) {
    EndThread(true);
    if (failure_) std::rethrow_exception(failure_);
  }
  finder_.Finish();
  Drain();
}

}  // namespace skorvan
