// SPDX-License-Identifier: Apache-2.0
// A progress line for long reads, drawn on a terminal and erased again.
//
// Reading many gigabytes takes a while; on a terminal the user sees how far
// the read has got and how fast it goes:
//
//   Reading: 37% (1.99 of 5.37 GB), 812 MB/s      (size known)
//   Reading: 2.15 GB, 812 MB/s                    (a pipe or other stream)
//
// The line is only ever written to a terminal, and is erased (overwritten
// with spaces, cursor back to the start of the line) before the read
// returns, so nothing of it is left in the program's output. GB and MB are
// 10^9 and 10^6 bytes.
#ifndef SKORVAN_IO_PROGRESS_H_
#define SKORVAN_IO_PROGRESS_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace skorvan {

// The text of the progress line after `done` bytes in `seconds`, out of
// `total` bytes when the total is known. The percentage is rounded down and
// never exceeds 100; a zero or negative time shows a rate of 0.
std::string FormatProgress(std::uint64_t done, std::optional<std::uint64_t> total, double seconds);

// Reads shorter than this show no progress.
inline constexpr std::uint64_t kProgressThreshold = std::uint64_t{1} << 30;

class ProgressLine {
 public:
  // Draws on `terminal` (nothing when it is null) for a read of `total`
  // bytes, or of unknown length. A read known to be shorter than
  // kProgressThreshold shows nothing; one of unknown length shows once it
  // has passed the threshold.
  ProgressLine(std::FILE* terminal, std::optional<std::uint64_t> total);
  // Erases the line if one was drawn.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Reports `done` bytes read after `seconds`. Redraws at most four times a
  // second, the first time a quarter of a second after the start.
  void Update(std::uint64_t done, double seconds);

  // Draws `line` now, over the line shown before (for callers that word
  // and time their own line, such as a scan).
  void Show(const std::string& line);

  // Erases the line now, if one is shown.
  void Erase();

 private:
  std::FILE* terminal_;
  std::optional<std::uint64_t> total_;
  double next_draw_ = kInterval;
  std::size_t shown_ = 0;  // length of the line on the terminal, 0 for none

  static constexpr double kInterval = 0.25;
};

// A thread that calls `tick(seconds since the start)` four times a second,
// the first a quarter of a second after the start, until the ticker is
// destroyed (which waits for a tick under way). For a line drawn while
// other threads do the work, such as a scan's.
class ProgressTicker {
 public:
  // Nothing ticks when `active` is false, nor when no thread can start:
  // the work then goes on without its line.
  ProgressTicker(bool active, std::function<void(double)> tick);
  ~ProgressTicker();
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

 private:
  void Run();

  std::function<void(double)> tick_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace skorvan

#endif  // SKORVAN_IO_PROGRESS_H_
