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

BackgroundFinder::BackgroundFinder(Receiver& receiver) : receiver_(receiver) {
  if (!WantThread()) return;
  try {
    ring_.resize(kSlots);
    spare_.reserve(kSlots);  // so that returning a buffer never allocates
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
  finder_turn_.notify_one();
  thread_.join();
  threaded_ = false;
}

void BackgroundFinder::Run() {
  for (;;) {
    std::uint64_t last = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Blocks queued while it worked are taken at once: a thread that is
      // the slower side never waits beside work. Only an idle one sleeps,
      // until a batch is queued.
      if (taken_ == queued_) {
        finder_waiting_ = true;
        finder_turn_.wait(lock, [&] {
          return queued_ - taken_ >= WakeFor() || ((flush_ || done_) && taken_ < queued_) || done_;
        });
        finder_waiting_ = false;
      }
      if (taken_ == queued_) return;  // done, and every block taken
      last = queued_;
    }
    // The blocks [taken_, last) are the thread's until taken_ moves past
    // each; the caller only writes slots past queued_.
    for (std::uint64_t block = taken_; block < last; ++block) {
      Slot& slot = ring_[static_cast<std::size_t>(block % kSlots)];
      try {
        if (!failure_) {
          const std::span<const std::uint8_t> bytes(slot.buffer.data(), slot.length);
          if (!slot.scanned) {
            slot.headers.clear();
            ScanBlock(slot.before.bytes(), bytes, slot.base, slot.headers, thread_scratch_);
          }
          finder_.AddScanned(bytes, slot.headers);
        }
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::current_exception();
      }
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.insert(ready_.end(), collect_.found.begin(), collect_.found.end());
        collect_.found.clear();
        settled_ = finder_.settled();
        decoding_ = finder_.decoding();
        spare_.push_back(std::move(slot.buffer));
        ++taken_;
        // The caller waits for a free slot: woken once kBatch are free,
        // so that it refills several while this thread goes on.
        wake = caller_waiting_ && queued_ - taken_ + kBatch <= Depth();
      }
      if (wake) caller_turn_.notify_one();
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
  std::size_t index = 0;
  bool scan_here = false;
  ByteSpace buffer;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    caller_waiting_ = true;
    caller_turn_.wait(lock, [&] { return queued_ - taken_ < Depth() || failure_; });
    caller_waiting_ = false;
    if (failure_) std::rethrow_exception(failure_);
    index = static_cast<std::size_t>(queued_ % kSlots);
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
    scan_here = decoding_ || (!finder_waiting_ && queued_ - taken_ >= kBatch);
  }
  // The slot is the caller's until queued_ moves past it.
  Slot& slot = ring_[index];
  std::uint8_t* const room = buffer.Room(block.size());
  if (!block.empty()) std::memcpy(room, block.data(), block.size());
  slot.buffer = std::move(buffer);
  slot.length = block.size();
  slot.before = carry_;
  slot.base = total_;
  slot.scanned = scan_here;
  if (scan_here) {
    slot.headers.clear();
    ScanBlock(carry_.bytes(), block, total_, slot.headers, caller_scratch_);
  }
  carry_.Add(block);
  total_ += block.size();
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++queued_;
    wake = finder_waiting_ && queued_ - taken_ >= WakeFor();
  }
  if (wake) finder_turn_.notify_one();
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

void BackgroundFinder::DrainAfterReadFailure() noexcept {
  try {
    Drain();
  } catch (...) {
    // The finder's own failure: the read's is the one to report.
  }
}

void BackgroundFinder::Finish() {
  if (threaded_) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      flush_ = true;
      caller_waiting_ = true;
      finder_turn_.notify_one();
      caller_turn_.wait(lock, [&] { return taken_ == queued_; });
      caller_waiting_ = false;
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
