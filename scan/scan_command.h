// SPDX-License-Identifier: Apache-2.0
// The scan: one JSON line per regular file under the paths given, read on
// several threads at once.
//
//   skorvan -scan [-jobs N] PATH...
//   skorvan -scan -list [-jobs N] PATH...
//
// The calling thread walks the paths (scan/walk.h) and hands file paths
// through a short queue to N jobs; each job reads its file once
// (scan/file_analysis.h) and writes its record as one whole line. Lines are
// never interleaved: a line is written with one locked write and flushed.
// They come in the order in which files finish, which varies from run to
// run; two scans of the same tree give the same set of lines. Walk errors
// (a PATH that does not exist, a folder that cannot be listed) are records
// too. Memory stays constant: the queue holds at most 64 paths per job
// and each job one read buffer.
//
// The status is 0 when every file was read, 1 when any record is an error.
// When standard output cannot be written the scan stops: one line on
// standard error says why, status 1.
//
// When standard error is a terminal a progress line shows files done,
// bytes, MB/s and errors, redrawn four times a second and erased at the end.
#ifndef SKORVAN_SCAN_SCAN_COMMAND_H_
#define SKORVAN_SCAN_SCAN_COMMAND_H_

#include <string>
#include <vector>

#include "io/console.h"

namespace skorvan {

struct ScanOptions {
  unsigned jobs = 1;
  bool list = false;  // -list: name the files instead of reading them
  std::vector<std::string> paths;
};

// The default number of jobs: the cores this process may run on.
unsigned DefaultScanJobs();

// Runs the scan and returns the exit status.
int ScanCommand(Console& console, const ScanOptions& options);

// -list: walks the paths as the scan does but reads no file. Prints, in walk
// order, one line per record the scan would give: {"path":P} for a file it
// would read, and for what the walk itself decides (a PATH not found, a
// folder that cannot be listed) the very error record the scan prints.
// `jobs` is ignored. The status is the scan's: 1 when any line is an error,
// and 1 with a line on standard error when standard output cannot be
// written.
int ScanList(Console& console, const ScanOptions& options);

}  // namespace skorvan

#endif  // SKORVAN_SCAN_SCAN_COMMAND_H_
