// SPDX-License-Identifier: Apache-2.0
// The scan on the console: its records as JSON Lines on standard output
// (scan/scan_json.h), a progress line on a terminal, and its status.
//
//   skorvan -scan [-jobs N] PATH...
//   skorvan -scan -list [-jobs N] PATH...
//
// Lines are never interleaved: each is written with one locked write of
// the whole line, from whichever of the scan's threads has it.
//
// The status is 0 when every file was read, 1 when any record is an
// error, 128 + the signal when SIGINT or SIGTERM stopped the scan (130,
// 143). When standard output cannot be written the scan stops: one line on
// standard error says why, status 1; likewise when its jobs cannot start.
//
// When standard error is a terminal a progress line shows files done,
// bytes, MB/s and errors, redrawn four times a second and erased before a
// record is written to the same terminal, and at the end.
#ifndef SKORVAN_SCAN_SCAN_CONSOLE_H_
#define SKORVAN_SCAN_SCAN_CONSOLE_H_

#include "io/console.h"
#include "scan/scan.h"

namespace skorvan {

// Runs the scan, or with options.list its listing (scan/scan.h: ListScan),
// and returns the exit status. A list prints, in walk order, {"path":P}
// for a file the scan would read and the scan's own error record for what
// the walk decides.
int ScanCommand(Console& console, const ScanOptions& options);

}  // namespace skorvan

#endif  // SKORVAN_SCAN_SCAN_CONSOLE_H_
