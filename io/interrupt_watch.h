// SPDX-License-Identifier: Apache-2.0
// SIGINT and SIGTERM taken by a thread of their own, for a command whose
// threads must never be cut in the middle of a write.
//
// While an InterruptWatch lives, both signals are blocked in the thread
// that made it and in every thread started after it (they inherit the
// mask); its own thread takes them from a signalfd and calls `on_signal`
// once, on that thread, for the first. A signal still pending as the watch
// ends (one sent to the thread that made it, or one that came too late for
// its thread) is taken and dropped by the destructor: the work is done. The
// mask is restored when it ends, so make it before, and end it after, the
// threads that it guards.
//
// With Second::kEndsTheRun, a second signal after the first ends the
// process at once, as the signal does by default (status 128 + the signal):
// a run that cannot reach its next check (a read waiting on a pipe that
// stays silent) can still be stopped.
#ifndef SKORVAN_IO_INTERRUPT_WATCH_H_
#define SKORVAN_IO_INTERRUPT_WATCH_H_

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace skorvan {

class InterruptWatch {
 public:
  // Throws std::system_error when the signals cannot be watched or the
  // thread cannot start (the mask is then as it was).
  enum class Second { kIgnored, kEndsTheRun };
  explicit InterruptWatch(std::function<void()> on_signal, Second second = Second::kIgnored);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The signal taken, or 0.
  int signal() const { return signal_.load(); }

 private:
  void Run();
  void Close();

  std::function<void()> on_signal_;
  Second second_;
  sigset_t signals_{}, old_mask_{};
  int signal_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<int> signal_{0};
  std::thread thread_;
};

// The exit status of a command that a signal ended: 128 + the signal (130
// for SIGINT, 143 for SIGTERM).
inline int SignalStatus(int signal) { return 128 + signal; }

}  // namespace skorvan

#endif  // SKORVAN_IO_INTERRUPT_WATCH_H_
