// SPDX-License-Identifier: Apache-2.0
#include "scan/scan.h"

#include <sched.h>

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "io/bounded_queue.h"
#include "io/interrupt_watch.h"
#include "io/progress.h"
#include "scan/walk.h"

namespace skorvan {
namespace {

// A file for a job: the walk's item (never an error).
using Job = WalkItem;

// Files from the walk to the jobs: Push waits while the queue is full, so
// the walk never runs far ahead of the reading.
using JobQueue = BoundedQueue<Job>;

// The memory a kept record takes, near enough: the record, its strings and
// its sections.
std::size_t HeldBytes(const ScanRecord& record) {
  std::size_t bytes = sizeof record + record.path.size() + record.md5.size() +
                      record.sha256.size();
  for (const SectionEntry& section : record.sections.sections) {
    bytes += sizeof section + section.name.size();
  }
  for (const SliceEntry& slice : record.sections.slices) bytes += sizeof slice + slice.arch.size();
  for (const std::string& warning : record.sections.warnings) bytes += warning.size();
  return bytes;
}

// The records of files with several names, for the names met after the
// first (scan/walk.h). A first name's record is kept, once read, while
// more of its names may come, up to kHeldBytes of records in all (as
// HeldBytes counts them); a name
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
  std::vector<ScanRecord> Done(const FileId& id, const ScanRecord& record) {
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
    } else if (const std::size_t bytes = HeldBytes(record); held_ + bytes <= kHeldBytes) {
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

ScanOutcome Scan(const ScanOptions& options, ScanReceiver& receiver) {
  const unsigned jobs = options.jobs > 0 ? options.jobs : 1;
  JobQueue queue(std::size_t{64} * jobs);
  SharedRecords shared;
  std::atomic<bool> stop{false};            // a signal came
  std::atomic<bool> receiver_done{false};   // the receiver refused a record
  ScanOutcome end;
  // Hands a record on; a refused one stops the scan.
  const auto hand_on = [&receiver, &queue, &stop, &receiver_done](const ScanRecord& record) {
    if (stop.load()) return;  // no record started after an interrupt
    if (!receiver.Record(record)) {
      receiver_done.store(true);
      queue.Stop();
    }
  };
  const auto go_on = [&stop, &receiver_done] { return !receiver_done.load() && !stop.load(); };
  const auto work = [&queue, &shared, &stop, &hand_on] {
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
      if (stop.load()) return;  // no record started after an interrupt
      record.same_as = std::move(job->same_as);
      hand_on(record);
      if (job->more_names && !record.same_as) {
        for (const ScanRecord& name : shared.Done(job->id, record)) hand_on(name);
      }
    }
  };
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
      receiver.Interrupted();
      queue.Stop();
    });
    workers.reserve(jobs);
    for (unsigned j = 0; j < jobs; ++j) workers.emplace_back(work);
  } catch (const std::system_error& failure) {
    end.start_failure = failure.code().message();
  }
  if (!end.start_failure) {
    // Started after the watch, so that its thread too leaves the signals
    // to the watch.
    ProgressTicker ticker(receiver.ShowsProgress(),
                          [&receiver](double seconds) { receiver.Progress(seconds); });
    WalkPaths(options.paths, [&](WalkItem&& item) {
      if (item.error) {
        ScanRecord record;
        record.path = std::move(item.path);
        record.error = std::move(item.error);
        hand_on(record);
        return go_on();
      }
      if (item.same_as) {
        bool read_again = false;
        std::optional<ScanRecord> record = shared.Name(std::move(item), read_again);
        if (record) hand_on(*record);
        if (!read_again) return go_on();
      } else if (item.more_names) {
        shared.Expect(item.id);
      }
      return queue.Push(std::move(item));
    });
    queue.Close();
    for (std::thread& worker : workers) worker.join();
    workers.clear();
  } else {
    queue.Stop();
  }
  if (interrupts) end.signal = interrupts->signal();
  return end;
}

ScanOutcome ListScan(const ScanOptions& options, ScanReceiver& receiver) {
  std::atomic<bool> stop{false};
  InterruptWatch interrupts([&stop, &receiver] {
    stop.store(true);
    receiver.Interrupted();
  });
  WalkPaths(options.paths, [&receiver, &stop](WalkItem&& item) {
    if (stop.load()) return false;
    if (!item.error) return receiver.Listed(item.path, item.same_as);
    ScanRecord record;
    record.path = std::move(item.path);
    record.error = std::move(item.error);
    return receiver.Record(record);
  });
  ScanOutcome end;
  end.signal = interrupts.signal();
  return end;
}

}  // namespace skorvan
