// SPDX-License-Identifier: Apache-2.0
#include "scan/scan_command.h"

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/failure.h"
#include "io/bounded_queue.h"
#include "io/interrupt_watch.h"
#include "io/progress.h"
#include "scan/file_analysis.h"
#include "scan/record_json.h"
#include "scan/walk.h"

namespace skorvan {
namespace {

// A file for a job: the walk's item (never an error).
using Job = WalkItem;

// Files from the walk to the jobs: Push waits while the queue is full, so
// the walk never runs far ahead of the reading.
using JobQueue = BoundedQueue<Job>;

// The records of files with several names, for the names met after the
// first (scan/walk.h). A first name's record is kept, once read, while
// more of its names may come, up to kHeldBytes of records in all; a name
// that comes while its file is still being read waits for the record. A
// name whose record could not be kept is read again (same bytes, same
// figures) and still names the first in same_as.
class SharedRecords {
 public:
  static constexpr std::size_t kHeldBytes = std::size_t{64} << 20;

  // The walk has queued the first name of file `id`.
  void Expect(const FileId& id) {
    std::lock_guard lock(mutex_);
    files_[id];
  }

  // A later name (item.same_as set). Returns the record to write for it
  // now, or nullopt when it waits for the first name's record (it is then
  // written by Done) or is to be read again (`read_again`).
  std::optional<ScanRecord> Name(WalkItem&& item, bool& read_again) {
    std::lock_guard lock(mutex_);
    read_again = false;
    const auto found = files_.find(item.id);
    if (found == files_.end()) {
      read_again = true;
      return std::nullopt;
    }
    File& file = found->second;
    if (!file.done) {
      file.waiting.push_back(std::move(item));
      return std::nullopt;
    }
    std::optional<ScanRecord> record;
    if (file.record) {
      record = *file.record;
      record->path = std::move(item.path);
      record->same_as = std::move(item.same_as);
    } else {
      read_again = true;
    }
    if (!item.more_names) Forget(found);
    return record;
  }

  // The first name of `id` has its record: returns the records of the
  // names that waited for it, and keeps it for those to come.
  std::vector<ScanRecord> Done(const FileId& id, const ScanRecord& record, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    std::vector<ScanRecord> lines;
    const auto found = files_.find(id);
    if (found == files_.end()) return lines;
    File& file = found->second;
    file.done = true;
    bool more = true;
    for (WalkItem& name : file.waiting) {
      ScanRecord copy = record;
      copy.path = std::move(name.path);
      copy.same_as = std::move(name.same_as);
      lines.push_back(std::move(copy));
      more = name.more_names;
    }
    file.waiting.clear();
    if (!more) {
      Forget(found);
    } else if (held_ + bytes <= kHeldBytes) {
      file.record = std::make_shared<const ScanRecord>(record);
      file.bytes = bytes;
      held_ += bytes;
    }
    return lines;
  }

 private:
  struct File {
    bool done = false;
    std::shared_ptr<const ScanRecord> record;  // null: not kept (or not yet)
    std::size_t bytes = 0;
    std::vector<WalkItem> waiting;
  };

  void Forget(std::map<FileId, File>::iterator file) {
    held_ -= file->second.bytes;
    files_.erase(file);
  }

  std::mutex mutex_;
  std::map<FileId, File> files_;
  std::size_t held_ = 0;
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

  // Writes one record line; false once standard output has failed or the
  // scan has been interrupted.
  bool Write(const std::string& line, bool is_error) {
    std::lock_guard lock(mutex_);
    if (failed_ || interrupted_) return false;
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

  // No line is started after this; one being written is ended first.
  void Interrupt() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }

  void EraseProgress() {
    std::lock_guard lock(mutex_);
    progress_.Erase();
  }

  // Read by the walk while the jobs write: under the writers' lock.
  bool failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  int write_error() const {
    std::lock_guard lock(mutex_);
    return write_error_;
  }
  std::uint64_t errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  Console& console_;
  ProgressLine progress_;
  const bool out_is_terminal_;
  const std::uint64_t bytes_at_start_ = ScanBytesRead();
  std::uint64_t files_ = 0;
  std::uint64_t errors_ = 0;
  bool failed_ = false;
  bool interrupted_ = false;
  int write_error_ = 0;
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
  JobQueue queue(std::size_t{64} * jobs);
  SharedRecords shared;
  std::atomic<bool> stop{false};
  std::string start_failure;
  // Writes a record; a failed write stops the scan.
  const auto write = [&output, &queue, &stop](const ScanRecord& record) -> std::size_t {
    if (stop.load()) return 0;  // no line started after an interrupt
    const std::string line = ScanRecordLine(record);
    if (!output.Write(line, record.error.has_value())) queue.Stop();
    return line.size();
  };
  const auto work = [&queue, &shared, &stop, &write] {
    while (std::optional<Job> job = queue.Pop()) {
      ScanRecord record;
      try {
        record = AnalyzeFile(job->path, &stop);
      } catch (const ScanStopped&) {
        return;
      } catch (const std::exception& failure) {
        // An exception of the analysis (memory running out is none: the
        // run ends at once): this file gets an error record, and the scan
        // goes on with the others.
        record = ScanRecord{};
        record.path = job->path;
        record.error = AnalysisError(failure.what());
        record.error->subject = job->path;
      }
      if (stop.load()) return;  // no line started after an interrupt
      record.same_as = std::move(job->same_as);
      const std::size_t bytes = write(record);
      if (job->more_names && !record.same_as) {
        for (const ScanRecord& name : shared.Done(job->id, record, bytes)) write(name);
      }
    }
  };
  int signal = 0;
  {
    // The threads start before any file is walked; one that cannot start
    // ends the scan before its first record.
    std::optional<InterruptWatch> interrupts;
    std::vector<std::thread> workers;
    // However the block is left, the jobs are told and joined: a thread is
    // never left running (nor destroyed joinable) by an exception.
    struct Joiner {
      JobQueue& queue;
      std::vector<std::thread>& workers;
      ~Joiner() {
        if (std::uncaught_exceptions() > 0) queue.Stop();
        queue.Close();
        for (std::thread& worker : workers) worker.join();
      }
    } joiner{queue, workers};
    try {
      interrupts.emplace([&] {
        stop.store(true);
        output.Interrupt();
        queue.Stop();
      });
      workers.reserve(jobs);
      for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(work);
    } catch (const std::system_error& failure) {
      start_failure = failure.code().message();
    }
    // Redrawn four times a second; erased, once the ticker has ended,
    // before the last lines.
    struct EraseProgress {
      RecordOutput& output;
      ~EraseProgress() { output.EraseProgress(); }
    } erase{output};
    ProgressTicker ticker(start_failure.empty() && console.ErrIsTerminal(),
                          [&output](double seconds) { output.ShowProgress(seconds); });
    if (start_failure.empty()) {
      WalkPaths(options.paths, [&](WalkItem&& item) {
        if (item.error) {
          ScanRecord record;
          record.path = std::move(item.path);
          record.error = std::move(item.error);
          write(record);
          return !output.failed() && !stop.load();
        }
        if (item.same_as) {
          bool read_again = false;
          std::optional<ScanRecord> record = shared.Name(std::move(item), read_again);
          if (record) write(*record);
          if (!read_again) return !output.failed() && !stop.load();
        } else if (item.more_names) {
          shared.Expect(item.id);
        }
        return queue.Push(std::move(item));
      });
    } else {
      queue.Stop();
    }
    queue.Close();
    for (std::thread& worker : workers) worker.join();
    workers.clear();
    if (interrupts) signal = interrupts->signal();
  }
  if (signal != 0) return SignalStatus(signal);
  if (!start_failure.empty()) {
    console.ErrorLine("error: the scan's jobs could not start: " + start_failure);
    return 1;
  }
  if (output.failed()) {
    console.ErrorLine(std::string("write error: ") + std::strerror(output.write_error()));
    return 1;
  }
  return output.errors() == 0 ? 0 : 1;
}

int ScanList(Console& console, const ScanOptions& options) {
  bool any_error = false;
  std::atomic<bool> stop{false};
  int signal = 0;
  try {
    InterruptWatch interrupts([&stop] { stop.store(true); });
    WalkPaths(options.paths, [&console, &any_error, &stop](WalkItem&& item) {
      if (stop.load()) return false;
      if (!item.error) {
        console.Raw(ScanListLine(item.path, item.same_as));
        return true;
      }
      any_error = true;
      ScanRecord record;
      record.path = std::move(item.path);
      record.error = std::move(item.error);
      console.Raw(ScanRecordLine(record));
      return true;
    });
    signal = interrupts.signal();
  } catch (const OutputFailure& failure) {
    console.ErrorLine(std::string("write error: ") + std::strerror(failure.error));
    return 1;
  }
  if (signal != 0) return SignalStatus(signal);
  return any_error ? 1 : 0;
}

}  // namespace skorvan
