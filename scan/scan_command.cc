#include "scan/scan_command.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "core/failure.h"
#include "io/progress.h"
#include "scan/file_analysis.h"
#include "scan/record_json.h"
#include "scan/walk.h"

namespace skorvan {
namespace {

using Clock = std::chrono::steady_clock;

// Paths from the walk to the jobs. Push waits while the queue is full, so
// the walk never runs far ahead of the reading. A side is woken only when
// it waits: with small files the queue turns over thousands of times a
// second, and a wake-up for every path would cost more than the reading.
class PathQueue {
 public:
  explicit PathQueue(std::size_t capacity) : capacity_(capacity) {}

  // False when the scan has been stopped.
  bool Push(std::string path) {
    std::unique_lock lock(mutex_);
    if (!stopped_ && paths_.size() >= capacity_) {
      ++full_waiters_;
      not_full_.wait(lock, [this] { return stopped_ || paths_.size() < capacity_; });
      --full_waiters_;
    }
    if (stopped_) return false;
    paths_.push_back(std::move(path));
    if (empty_waiters_ > 0) not_empty_.notify_one();
    return true;
  }

  // The next path; nullopt once the queue is closed and empty, or stopped.
  std::optional<std::string> Pop() {
    std::unique_lock lock(mutex_);
    if (!stopped_ && !closed_ && paths_.empty()) {
      ++empty_waiters_;
      not_empty_.wait(lock, [this] { return stopped_ || closed_ || !paths_.empty(); });
      --empty_waiters_;
    }
    if (stopped_ || paths_.empty()) return std::nullopt;
    std::string path = std::move(paths_.front());
    paths_.pop_front();
    // The walk waits for room; let it refill once half the queue is free.
    if (full_waiters_ > 0 && paths_.size() <= capacity_ / 2) not_full_.notify_one();
    return path;
  }

  // No more paths will come.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_empty_.notify_all();
  }

  // Drops what is queued and ends the scan.
  void Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    paths_.clear();
    not_empty_.notify_all();
    not_full_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable not_empty_, not_full_;
  std::deque<std::string> paths_;
  int empty_waiters_ = 0;  // jobs waiting for a path
  int full_waiters_ = 0;   // the walk waiting for room
  bool closed_ = false;
  bool stopped_ = false;
};

// Whole record lines to standard output, one writer at a time, and the
// progress line on standard error, which is erased before a record is
// written when both go to the terminal.
class RecordOutput {
 public:
  explicit RecordOutput(Console& console)
      : console_(console),
        progress_(console.ErrIsTerminal() ? console.err() : nullptr, std::nullopt),
        out_is_terminal_(console.OutIsTerminal()) {}

  // Writes one record line; false once standard output has failed.
  bool Write(const std::string& line, bool is_error) {
    std::lock_guard lock(mutex_);
    if (failed_) return false;
    if (out_is_terminal_) progress_.Erase();
    try {
      console_.Raw(line);  // one checked write of the whole line
    } catch (const OutputFailure& failure) {
      failed_ = true;
      write_error_ = failure.error;
      return false;
    }
    ++files_;
    if (is_error) ++errors_;
    return true;
  }

  void ShowProgress(double seconds) {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    const double bytes = static_cast<double>(ScanBytesRead() - bytes_at_start_);
    char text[128];
    std::snprintf(text, sizeof text, "Scanning: %llu files, %.2f GB, %.0f MB/s, %llu errors",
                  static_cast<unsigned long long>(files_), bytes / 1e9,
                  seconds > 0 ? bytes / seconds / 1e6 : 0.0,
                  static_cast<unsigned long long>(errors_));
    progress_.Show(text);
  }

  void EraseProgress() {
    std::lock_guard lock(mutex_);
    progress_.Erase();
  }

  bool failed() const { return failed_; }
  int write_error() const { return write_error_; }
  std::uint64_t errors() const { return errors_; }

 private:
  std::mutex mutex_;
  Console& console_;
  ProgressLine progress_;
  const bool out_is_terminal_;
  const std::uint64_t bytes_at_start_ = ScanBytesRead();
  std::uint64_t files_ = 0;
  std::uint64_t errors_ = 0;
  bool failed_ = false;
  int write_error_ = 0;
};

// Redraws the progress line four times a second until stopped.
class ProgressTicker {
 public:
  explicit ProgressTicker(RecordOutput& output, bool active) : output_(output) {
    if (active) thread_ = std::thread([this] { Run(); });
  }
  ~ProgressTicker() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    output_.EraseProgress();
  }
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

 private:
  void Run() {
    const auto start = Clock::now();
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) {
      lock.unlock();
      output_.ShowProgress(std::chrono::duration<double>(Clock::now() - start).count());
      lock.lock();
    }
  }

  RecordOutput& output_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

unsigned DefaultScanJobs() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

int ScanCommand(Console& console, const ScanOptions& options) {
  const unsigned jobs = options.jobs > 0 ? options.jobs : 1;
  RecordOutput output(console);
  PathQueue queue(std::size_t{64} * jobs);
  {
    ProgressTicker ticker(output, console.ErrIsTerminal());
    std::vector<std::thread> workers;
    workers.reserve(jobs);
    for (unsigned j = 0; j < jobs; ++j) {
      workers.emplace_back([&queue, &output] {
        while (std::optional<std::string> path = queue.Pop()) {
          ScanRecord record;
          try {
            record = AnalyzeFile(*path);
          } catch (const std::exception& failure) {
            // Out of memory or another resource: this file gets an error
            // record, and the scan goes on with the others.
            record = ScanRecord{};
            record.path = *path;
            record.error = ScanError{"analysis_failed", failure.what()};
          }
          if (!output.Write(ScanRecordLine(record), record.error.has_value())) queue.Stop();
        }
      });
    }
    for (const std::string& root : options.paths) {
      const bool go_on = WalkTree(root, [&queue, &output](WalkItem&& item) {
        if (!item.error) return queue.Push(std::move(item.path));
        ScanRecord record;
        record.path = std::move(item.path);
        record.error = std::move(item.error);
        if (output.Write(ScanRecordLine(record), true)) return true;
        queue.Stop();
        return false;
      });
      if (!go_on) break;
    }
    queue.Close();
    for (std::thread& worker : workers) worker.join();
  }
  if (output.failed()) {
    console.ErrorLine(std::string("write error: ") + std::strerror(output.write_error()));
    return 1;
  }
  return output.errors() == 0 ? 0 : 1;
}

}  // namespace skorvan
