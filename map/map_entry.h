// SPDX-License-Identifier: Apache-2.0
// The entropy map, `-f FILE -map [BLOCK] [-page PAGE] [-headerless]`, as a
// command of the table.
#ifndef SKORVAN_MAP_MAP_ENTRY_H_
#define SKORVAN_MAP_MAP_ENTRY_H_

#include <optional>

#include "cli/command.h"
#include "map/map.h"

namespace skorvan {

const CommandEntry& MapEntry();

// The words after -map: an optional BLOCK first, then -page PAGE and
// -headerless, each at most once, in either order; -headerless may also
// come before BLOCK. A bad BLOCK, a -page without its PAGE, or any other
// word gives nullopt (the usage line: no file is opened). (The output
// checker of the tests asks it too.)
std::optional<MapRequest> ParseMapWords(const char* file, Words rest);

}  // namespace skorvan

#endif  // SKORVAN_MAP_MAP_ENTRY_H_
