// SPDX-License-Identifier: Apache-2.0
// A queue of at most `capacity` items between threads: producers wait while
// it is full, consumers while it is empty. Each Push wakes one waiting
// consumer and each Pop one waiting producer; Close and Stop wake them all.
//
//   Close()  no more items will come: Pop hands out what is queued, then
//            nullopt; a Push after it is refused (false)
//   Stop()   the queued items are dropped; every Push after it returns
//            false and every Pop nullopt, waiting ones at once
//
// Any number of producers and consumers may share one queue.
#ifndef SKORVAN_IO_BOUNDED_QUEUE_H_
#define SKORVAN_IO_BOUNDED_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace skorvan {

template <typename T>
class BoundedQueue {
 public:
  // `capacity`: at least 1 (0 is taken as 1).
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Queues `item`, waiting while the queue is full. False, and `item`
  // dropped, once the queue is closed or stopped.
  bool Push(T item) {
    {
      std::unique_lock lock(mutex_);
      not_full_.wait(lock, [this] { return stopped_ || closed_ || items_.size() < capacity_; });
      if (stopped_ || closed_) return false;
      items_.push_back(std::move(item));
    }
    not_empty_.notify_one();
    return true;
  }

  // The oldest item, waiting while the queue is empty and open; nullopt once
  // it is closed and empty, or stopped.
  std::optional<T> Pop() {
    std::optional<T> item;
    {
      std::unique_lock lock(mutex_);
      not_empty_.wait(lock, [this] { return stopped_ || closed_ || !items_.empty(); });
      if (stopped_ || items_.empty()) return std::nullopt;
      item.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    not_full_.notify_one();
    return item;
  }

  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      items_.clear();
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  // The items queued at the moment of the call; other threads may change
  // it at once.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_, not_full_;
  std::deque<T> items_;
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace skorvan

#endif  // SKORVAN_IO_BOUNDED_QUEUE_H_
