// SPDX-License-Identifier: Apache-2.0
// The scan's computation: every regular file under the paths given, read
// on several threads at once, each file's record handed on as a value. It
// prints nothing: a ScanReceiver takes the records (scan/scan_console.h
// writes them as JSON Lines).
//
// The calling thread walks the paths (scan/walk.h) and hands file paths
// through a bounded queue (io/bounded_queue.h) to N jobs; each job reads
// its file once (scan/file_analysis.h) and hands on its record. Records
// come in the order in which files finish, which varies from run to run;
// two scans of the same tree give the same set of records. Walk errors (a
// PATH that does not exist, a folder that cannot be listed) are records
// too. A file of several names is read once: each later name gets the
// first name's record with its own path and same_as. Memory stays
// constant: the queue holds at most 64 paths per job and each job one read
// buffer.
//
// SIGINT and SIGTERM are taken by a thread of their own while a scan runs
// (io/interrupt_watch.h): the scan stops taking files, no record is handed
// on after the receiver's Interrupted(), and the signal is returned.
#ifndef SKORVAN_SCAN_SCAN_H_
#define SKORVAN_SCAN_SCAN_H_

#include <optional>
#include <string>
#include <vector>

#include "scan/file_analysis.h"

namespace skorvan {

struct ScanOptions {
  unsigned jobs = 1;
  bool list = false;  // -list: name the files instead of reading them
  std::vector<std::string> paths;
};

// The default number of jobs: the cores this process may run on.
unsigned DefaultScanJobs();

// Takes what a scan hands on. Record and Progress are called from the
// scan's threads, several at once: the receiver orders its own writes.
class ScanReceiver {
 public:
  virtual ~ScanReceiver() = default;
  // A file's record (figures or error), or a walk error's. False stops the
  // scan (its output has failed, or it was interrupted).
  virtual bool Record(const ScanRecord& record) = 0;
  // -list: a file the scan would read, with the first name of the same
  // file when it was met before. False stops the walk.
  virtual bool Listed(const std::string& path, const std::optional<std::string>& same_as) = 0;
  // A signal stops the scan: called once, from the signal's thread; no
  // Record may be started after it returns.
  virtual void Interrupted() {}
  // When true, Progress is called four times a second while files are read.
  virtual bool ShowsProgress() const { return false; }
  virtual void Progress(double /*seconds*/) {}
};

// How a scan ended, beside its records.
struct ScanOutcome {
  int signal = 0;  // SIGINT or SIGTERM when one stopped it
  // Set when the jobs could not start (the system's reason): no record
  // was handed on.
  std::optional<std::string> start_failure;
};

// Walks `options.paths` and reads every file found on `options.jobs` jobs.
ScanOutcome Scan(const ScanOptions& options, ScanReceiver& receiver);

// -list: walks the paths as the scan does but reads no file. Hands on, in
// walk order, each file the scan would read (Listed) and what the walk
// itself decides (a PATH not found, a folder that cannot be listed) as the
// very error record the scan gives. `options.jobs` is ignored.
ScanOutcome ListScan(const ScanOptions& options, ScanReceiver& receiver);

}  // namespace skorvan

#endif  // SKORVAN_SCAN_SCAN_H_
