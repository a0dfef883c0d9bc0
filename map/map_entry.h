// SPDX-License-Identifier: Apache-2.0
// The entropy map, `-f FILE -map [BLOCK] [-page PAGE]`, as a command of the table.
#ifndef SKORVAN_MAP_MAP_ENTRY_H_
#define SKORVAN_MAP_MAP_ENTRY_H_

#include "cli/command.h"

namespace skorvan {

const CommandSpec& MapSpec();

}  // namespace skorvan

#endif  // SKORVAN_MAP_MAP_ENTRY_H_
