#include "io/read_ahead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <new>

namespace skorvan {

void ReadAhead::FreeBuffer::operator()(std::uint8_t* p) const { std::free(p); }

ReadAhead::ReadAhead(int fd, std::uint64_t offset, std::uint64_t end, std::size_t block_size,
                     std::size_t slots)
    : fd_(fd), block_size_(block_size), slots_(std::max<std::size_t>(slots, 2)) {
  // The ring comes from malloc, not new: when memory is short the caller
  // reads on its own instead of ending the program.
  for (Slot& slot : slots_) {
    slot.data.reset(static_cast<std::uint8_t*>(std::malloc(block_size)));
    if (!slot.data) throw std::bad_alloc();
  }
  thread_ = std::thread([this, offset, end] { Produce(offset, end); });
}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

ReadAhead::Block ReadAhead::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (holding_) {
    ++consumed_;
    holding_ = false;
    // The thread, once it found the ring full, sleeps until half of it is
    // free again: waking it for every block would cost more than the block.
    if (producer_waiting_ && produced_ - consumed_ <= slots_.size() / 2) changed_.notify_all();
  }
  if (produced_ == consumed_) {
    consumer_waiting_ = true;
    changed_.wait(lock, [this] { return produced_ > consumed_; });
    consumer_waiting_ = false;
  }
  holding_ = true;
  const Slot& slot = slots_[consumed_ % slots_.size()];
  return {std::span<const std::uint8_t>(slot.data.get(), slot.length), slot.error};
}

void ReadAhead::Produce(std::uint64_t position, std::uint64_t end) {
  // No byte lies at or past the largest file offset, and pread refuses
  // (EINVAL) a request that would run past it.
  constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  end = std::min(end, kLimit);
  for (;;) {
    std::uint64_t index;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (produced_ - consumed_ == slots_.size()) {
        producer_waiting_ = true;
        changed_.wait(lock, [this] { return stop_ || produced_ - consumed_ <= slots_.size() / 2; });
        producer_waiting_ = false;
      }
      if (stop_) return;
      index = produced_;
    }
    // The caller does not look at this slot until produced_ passes it.
    Slot& slot = slots_[index % slots_.size()];
    slot.length = 0;
    slot.error = 0;
    if (position < end) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block_size_, end - position));
      ssize_t got;
      do {
        got = ::pread(fd_, slot.data.get(), want, static_cast<off_t>(position));
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        slot.error = errno;
      } else {
        slot.length = static_cast<std::size_t>(got);
        position += slot.length;
      }
    }
    const bool last = slot.length == 0;  // the end, or an error
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++produced_;
      if (consumer_waiting_) changed_.notify_all();
    }
    if (last) return;
  }
}

}  // namespace skorvan
