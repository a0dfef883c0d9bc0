// SPDX-License-Identifier: Apache-2.0
#include "io/progress.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

namespace skorvan {

std::string FormatProgress(std::uint64_t done, std::optional<std::uint64_t> total, double seconds) {
  // Rate in MB/s (10^6 bytes); a zero or negative time gives 0, so nothing is divided by it.
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds / 1e6 : 0.0;
  char text[96];
  // A total of 0 would divide by zero, so it takes the unknown-length text; e.g. done 1.99e9 of
  // 5.37e9 floors 37.06 to 37%.
  if (total && *total > 0) {
    // Done bytes above the total would otherwise show more than 100%.
    const std::uint64_t percent = std::min<std::uint64_t>(
        100, static_cast<std::uint64_t>(
                 std::floor(static_cast<double>(done) * 100.0 / static_cast<double>(*total))));
    std::snprintf(text, sizeof text, "Reading: %u%% (%.2f of %.2f GB), %.0f MB/s",
                  static_cast<unsigned>(percent), static_cast<double>(done) / 1e9,
                  static_cast<double>(*total) / 1e9, rate);
  } else {
    std::snprintf(text, sizeof text, "Reading: %.2f GB, %.0f MB/s", static_cast<double>(done) / 1e9,
                  rate);
  }
  return text;
}

ProgressLine::ProgressLine(std::FILE* terminal, std::optional<std::uint64_t> total)
    : terminal_(total && *total < kProgressThreshold ? nullptr : terminal), total_(total) {}

ProgressLine::~ProgressLine() { Erase(); }

void ProgressLine::Update(std::uint64_t done, double seconds) {
  if (terminal_ == nullptr || seconds < next_draw_) return;
  if (!total_ && done < kProgressThreshold) return;
  // next_draw_ starts at kInterval, so the first draw is at 0.25 s; each later one is 0.25 s after
  // the last draw.
  next_draw_ = seconds + kInterval;
  Show(FormatProgress(done, total_, seconds));
}

void ProgressLine::Show(const std::string& line) {
  if (terminal_ == nullptr) return;
  // Pad over the end of a longer line drawn before.
  const std::size_t pad = shown_ > line.size() ? shown_ - line.size() : 0;
  // "\r" returns to the line start; the padding spaces cover what a longer earlier line left.
  std::fprintf(terminal_, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
  std::fflush(terminal_);
  // The widest line drawn is kept so Erase blanks all of it.
  shown_ = std::max(shown_, line.size());
}

void ProgressLine::Erase() {
  // Show never sets shown_ with a null terminal, so this return also keeps Erase off a null
  // stream.
  if (shown_ == 0) return;
  std::fprintf(terminal_, "\r%*s\r", static_cast<int>(shown_), "");
  std::fflush(terminal_);
  shown_ = 0;
}

ProgressTicker::ProgressTicker(bool active, std::function<void(double)> tick)
    : tick_(std::move(tick)) {
  if (!active) return;
  // A thread that cannot start leaves thread_ unjoinable, so the destructor skips the join.
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
  }
}

ProgressTicker::~ProgressTicker() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so Run's predicate sees it; notify_all wakes Run at once rather than
    // after up to 250 ms.
    done_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ProgressTicker::Run() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) {
    // The lock is dropped during a tick, so the destructor can set done_ meanwhile; the join then
    // waits for that tick to end.
    lock.unlock();
    tick_(std::chrono::duration<double>(Clock::now() - start).count());
    lock.lock();
  }
}

}  // namespace skorvan
