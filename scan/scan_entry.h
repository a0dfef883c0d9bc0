// SPDX-License-Identifier: Apache-2.0
// The scan, `-scan [-jobs N] [-list] PATH...`, as a command of the table:
// its words, read into ScanOptions (scan/scan.h) and run by ScanCommand
// (scan/scan_console.h).
#ifndef SKORVAN_SCAN_SCAN_ENTRY_H_
#define SKORVAN_SCAN_SCAN_ENTRY_H_

#include "cli/command.h"
#include "scan/scan.h"

namespace skorvan {

const CommandEntry& ScanEntry();

// The words after -scan: [-jobs N] [-list] PATH..., the options in either
// order, each once, N from 1 to 1024 in decimal digits; the first other
// word and all after it are PATHs. Throws Failure{kUsage} for words that
// form no scan. (The output checker of the tests asks it too.)
ScanOptions ParseScanWords(Words words);

}  // namespace skorvan

#endif  // SKORVAN_SCAN_SCAN_ENTRY_H_
