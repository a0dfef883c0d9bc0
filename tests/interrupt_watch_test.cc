// SPDX-License-Identifier: Apache-2.0
// The interrupt watch and the progress ticker, the scan's helper threads.
#include "io/interrupt_watch.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "io/progress.h"

namespace skorvan {
namespace {

bool Blocked(int signal) {
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

// A signal sent to the process is taken by the watch's thread, which calls
// the handler once; one pending for the thread that made the watch is taken
// and dropped as the watch ends. Either way the program goes on, and the
// signal mask is as before.
TEST(InterruptWatchTest, TakesTheSignalInsteadOfDying) {
  ASSERT_FALSE(Blocked(SIGINT));
  {
    std::mutex mutex;
    std::condition_variable called;
    int calls = 0;
    InterruptWatch watch([&] {
      std::lock_guard lock(mutex);
      ++calls;
      called.notify_all();
    });
    EXPECT_TRUE(Blocked(SIGINT));
    EXPECT_TRUE(Blocked(SIGTERM));
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    std::unique_lock lock(mutex);
    called.wait(lock, [&] { return calls > 0; });
    lock.unlock();
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);  // after the first: no second call
    EXPECT_EQ(watch.signal(), SIGINT);
    EXPECT_EQ(SignalStatus(watch.signal()), 130);
  }
  {
    int calls = 0;
    {
      InterruptWatch watch([&calls] { ++calls; });
      ASSERT_EQ(::pthread_kill(::pthread_self(), SIGTERM), 0);
    }
    // Taken and dropped by the destructor: this test goes on.
    EXPECT_EQ(calls, 0);
  }
  EXPECT_FALSE(Blocked(SIGINT));
  EXPECT_FALSE(Blocked(SIGTERM));
}

TEST(ProgressTickerTest, TicksUntilDestroyedAndNotWhenInactive) {
  std::mutex mutex;
  std::condition_variable ticked;
  std::vector<double> times;
  {
    ProgressTicker ticker(true, [&](double seconds) {
      std::lock_guard lock(mutex);
      times.push_back(seconds);
      ticked.notify_all();
    });
    std::unique_lock lock(mutex);
    ticked.wait(lock, [&] { return times.size() >= 3; });
  }
  const std::size_t seen = times.size();
  ASSERT_GE(seen, 3u);
  EXPECT_GE(times[0], 0.25);
  for (std::size_t i = 1; i < seen; ++i) EXPECT_GT(times[i], times[i - 1]);
  {
    ProgressTicker idle(false, [&](double seconds) { times.push_back(seconds); });
  }
  EXPECT_EQ(times.size(), seen);  // none after the ticker ended, none from the idle one
}

}  // namespace
}  // namespace skorvan
