// SPDX-License-Identifier: Apache-2.0
// -sections on the console: the result of ComputeSections as text.
//
//      [*] File <hello.exe>: PE, 3 sections
//
//       [1] .text
//        - Offset    : 1024
//        - Size      : 2560
//        - Entropy   : 5.86 (73.25%)
//        - Redundancy: 26.75%
//        - StdDev.   : 21.4
//        - Chi2 p    : 0
//        - Class     : medium
//
//   ... one block per section, then [headers] and [overlay], then
//
//      [*] Summary: 0 of 3584 section bytes are compressed or random (0%)
//
//   and the separator. Offsets and sizes are exact integers; the figures
//   are formatted as everywhere else (FormatNumber). A cut range shows
//   "(cut: the header records N)" after its size. Fat files print a
//   "[*] Slice K: <arch>, offset O, size S" line before the sections of
//   each slice. A reader's reason is the line
//   "      - cannot be read as <format>: <reason>" (whole file: after the
//   title; one slice: after its line). An empty range has no chi-square p
//   value or class: "n/a".
#ifndef SKORVAN_SECTIONS_SECTIONS_CONSOLE_H_
#define SKORVAN_SECTIONS_SECTIONS_CONSOLE_H_

#include <string>

#include "sections/sections.h"
#include "io/console.h"

namespace skorvan {

void PrintSections(Console& console, const SectionsResult& result);

// The -sections command: ComputeSections(path), then PrintSections. A file
// that cannot be opened or read throws Failure{kCannotOpen}.
void SectionsCommand(Console& console, const std::string& path);

}  // namespace skorvan

#endif  // SKORVAN_SECTIONS_SECTIONS_CONSOLE_H_
