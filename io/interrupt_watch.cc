// SPDX-License-Identifier: Apache-2.0
#include "io/interrupt_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>

namespace skorvan {

InterruptWatch::InterruptWatch(std::function<void()> on_signal, Second second)
    : on_signal_(std::move(on_signal)), second_(second) {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &signals_, &old_mask_);
  signal_fd_ = ::signalfd(-1, &signals_, SFD_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || wake_fd_ < 0) {
    const int error = errno;
    Close();
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    throw std::system_error(error, std::generic_category(), "signals cannot be watched");
  }
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (...) {
    Close();
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    throw;
  }
}

InterruptWatch::~InterruptWatch() {
  const std::uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) < 0) {
    // An eventfd takes this write; nothing else can be done.
  }
  thread_.join();
  // A signal that came as the command ended is taken here.
  timespec now{0, 0};
  const int late = ::sigtimedwait(&signals_, nullptr, &now);
  if (late > 0 && signal_.load() == 0) signal_.store(late);
  Close();
  ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

void InterruptWatch::Run() {
  pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (true) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
        signal_.load() == 0) {
      signal_.store(static_cast<int>(info.ssi_signo));
      on_signal_();
      // Every other thread blocks both: the next one comes to this thread,
      // and its default action ends the process.
      if (second_ == Second::kEndsTheRun) ::pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
    }
  }
}

void InterruptWatch::Close() {
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  signal_fd_ = wake_fd_ = -1;
}

}  // namespace skorvan
