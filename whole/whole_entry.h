// SPDX-License-Identifier: Apache-2.0
// The whole-file report, `-f FILE`, as a command of the table.
#ifndef SKORVAN_WHOLE_WHOLE_ENTRY_H_
#define SKORVAN_WHOLE_WHOLE_ENTRY_H_

#include "cli/command.h"

namespace skorvan {

const CommandEntry& WholeFileEntry();

}  // namespace skorvan

#endif  // SKORVAN_WHOLE_WHOLE_ENTRY_H_
