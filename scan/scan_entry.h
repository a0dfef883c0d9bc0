// SPDX-License-Identifier: Apache-2.0
// The scan, `-scan [-jobs N] [-list] PATH...`, as a command of the table:
// its words, read into ScanOptions (scan/scan.h) and run by ScanCommand
// (scan/scan_console.h).
#ifndef SKORVAN_SCAN_SCAN_ENTRY_H_
#define SKORVAN_SCAN_SCAN_ENTRY_H_

#include "cli/command.h"

namespace skorvan {

const CommandSpec& ScanSpec();

}  // namespace skorvan

#endif  // SKORVAN_SCAN_SCAN_ENTRY_H_
