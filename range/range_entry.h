// SPDX-License-Identifier: Apache-2.0
// The range report, `-f FILE -range START END`, as a command of the table.
#ifndef SKORVAN_RANGE_RANGE_ENTRY_H_
#define SKORVAN_RANGE_RANGE_ENTRY_H_

#include "cli/command.h"

namespace skorvan {

const CommandEntry& RangeEntry();

}  // namespace skorvan

#endif  // SKORVAN_RANGE_RANGE_ENTRY_H_
