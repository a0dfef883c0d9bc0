// SPDX-License-Identifier: Apache-2.0
// The bounded queue between threads: every item handed out once, in each
// producer's order, never more queued than the capacity, and Close and Stop
// release whoever waits. Run under ThreadSanitizer in `make test`.
#include "io/bounded_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace skorvan {
namespace {

TEST(BoundedQueueTest, HandsEachItemOnceInEachProducersOrder) {
  constexpr int kItems = 4000;
  const struct {
    std::size_t capacity;
    int producers, consumers;
  } kCases[] = {{1, 1, 1}, {1, 3, 3}, {8, 2, 1}, {64, 1, 4}, {3, 4, 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", " << c.producers
                                    << " producers, " << c.consumers << " consumers");
    BoundedQueue<std::pair<int, int>> queue(c.capacity);  // (producer, sequence)
    std::vector<std::vector<std::pair<int, int>>> taken(static_cast<std::size_t>(c.consumers));
    std::vector<std::size_t> most_queued(taken.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < taken.size(); ++k) {
      threads.emplace_back([&queue, &taken, &most_queued, k] {
        while (std::optional<std::pair<int, int>> item = queue.Pop()) {
          taken[k].push_back(*item);
          most_queued[k] = std::max(most_queued[k], queue.size());
        }
      });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < c.producers; ++p) {
      producers.emplace_back([&queue, p] {
        for (int i = 0; i < kItems; ++i) EXPECT_TRUE(queue.Push({p, i}));
      });
    }
    for (std::thread& producer : producers) producer.join();
    queue.Close();
    for (std::thread& consumer : threads) consumer.join();

    std::vector<std::vector<int>> seen(static_cast<std::size_t>(c.producers));
    for (std::size_t k = 0; k < taken.size(); ++k) {
      EXPECT_LE(most_queued[k], c.capacity);
      std::vector<int> last(seen.size(), -1);
      for (const auto& [producer, sequence] : taken[k]) {
        const auto p = static_cast<std::size_t>(producer);
        EXPECT_GT(sequence, last[p]) << "an item before one pushed earlier";
        last[p] = sequence;
        seen[p].push_back(sequence);
      }
    }
    for (std::vector<int>& sequences : seen) {
      std::sort(sequences.begin(), sequences.end());
      ASSERT_EQ(sequences.size(), static_cast<std::size_t>(kItems));
      for (int i = 0; i < kItems; ++i) ASSERT_EQ(sequences[static_cast<std::size_t>(i)], i);
    }
  }
}

TEST(BoundedQueueTest, CloseHandsOutWhatIsQueuedThenNothing) {
  BoundedQueue<std::unique_ptr<int>> queue(4);  // items that can only move
  ASSERT_TRUE(queue.Push(std::make_unique<int>(1)));
  ASSERT_TRUE(queue.Push(std::make_unique<int>(2)));
  queue.Close();
  EXPECT_FALSE(queue.Push(std::make_unique<int>(3)));
  std::optional<std::unique_ptr<int>> first = queue.Pop();
  std::optional<std::unique_ptr<int>> second = queue.Pop();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(**first, 1);
  EXPECT_EQ(**second, 2);
  EXPECT_FALSE(queue.Pop());
  EXPECT_FALSE(queue.Pop());
}

// A consumer waiting on an empty queue and a producer waiting on a full one
// are both let go: the one by Close, the other by Stop, which also drops
// what is queued.
TEST(BoundedQueueTest, CloseAndStopReleaseWhoeverWaits) {
  {
    BoundedQueue<int> queue(1);
    std::optional<int> popped = 7;
    std::thread consumer([&] { popped = queue.Pop(); });
    queue.Close();
    consumer.join();
    EXPECT_FALSE(popped);
  }
  {
    BoundedQueue<int> queue(1);
    ASSERT_TRUE(queue.Push(1));
    bool pushed = true;
    std::thread producer([&] { pushed = queue.Push(2); });  // full: waits until Stop
    queue.Stop();
    producer.join();
    EXPECT_FALSE(pushed);
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_FALSE(queue.Pop());
  }
  {
    BoundedQueue<int> queue(2);
    std::optional<int> popped = 7;
    std::thread consumer([&] { popped = queue.Pop(); });
    queue.Stop();
    consumer.join();
    EXPECT_FALSE(popped);
    EXPECT_FALSE(queue.Push(1));
  }
}

}  // namespace
}  // namespace skorvan
