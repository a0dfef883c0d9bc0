// SPDX-License-Identifier: Apache-2.0
#include "io/read_ahead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

namespace skorvan {
namespace {

// The reading thread's stack: it calls pread and waits, nothing more.
constexpr std::size_t kStackSize = std::size_t{128} << 10;

}  // namespace

void ReadAhead::FreeBuffer::operator()(std::uint8_t* p) const { std::free(p); }

ReadAhead::ReadAhead(int fd, std::uint64_t offset, std::uint64_t end, std::size_t block_size,
                     std::size_t slots)
    : ReadAhead(fd, std::vector<Range>{{offset, end}}, block_size, slots) {}

ReadAhead::ReadAhead(int fd, std::vector<Range> ranges, std::size_t block_size, std::size_t slots)
    : fd_(fd),
      ranges_(std::move(ranges)),
      block_size_(block_size),
      slots_(std::max<std::size_t>(slots, 2)) {
  // The ring comes from malloc, not new: when memory is short the caller
  // reads on its own instead of ending the program.
  for (Slot& slot : slots_) {
    slot.data.reset(static_cast<std::uint8_t*>(std::malloc(block_size)));
    if (!slot.data) throw std::bad_alloc();
  }
  pthread_attr_t attributes;
  int error = ::pthread_attr_init(&attributes);
  if (error == 0) {
    error = ::pthread_attr_setstacksize(&attributes, kStackSize);
    if (error == 0) error = ::pthread_create(&thread_, &attributes, &ReadAhead::Run, this);
    ::pthread_attr_destroy(&attributes);
  }
  if (error != 0) throw std::system_error(error, std::generic_category(), "read-ahead thread");
}

void* ReadAhead::Run(void* self) {
  static_cast<ReadAhead*>(self)->Produce();
  return nullptr;
}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  ::pthread_join(thread_, nullptr);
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
  return {std::span<const std::uint8_t>(slot.data.get(), slot.length), slot.error, slot.range};
}

void ReadAhead::Produce() {
  // No byte lies at or past the largest file offset, and pread refuses
  // (EINVAL) a request that would run past it.
  constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  std::size_t range = 0;
  std::uint64_t position = ranges_.empty() ? 0 : ranges_[0].offset;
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
    // Past the ranges that are done (or that the file ends inside).
    while (range < ranges_.size() && position >= std::min(ranges_[range].end, kLimit)) {
      if (++range < ranges_.size()) position = ranges_[range].offset;
    }
    slot.range = range;
    if (range < ranges_.size()) {
      const std::uint64_t end = std::min(ranges_[range].end, kLimit);
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block_size_, end - position));
      ssize_t got;
      do {
        got = ::pread(fd_, slot.data.get(), want, static_cast<off_t>(position));
      } while (got < 0 && errno == EINTR);
      if (got < 0) {
        slot.error = errno;
      } else if (got == 0) {
        position = end;  // the file ends inside this range: on to the next
        continue;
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
