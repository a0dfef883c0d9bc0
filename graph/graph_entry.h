// SPDX-License-Identifier: Apache-2.0
// The graph page, `-f FILE -graph ISVALUE TEMPLATE`, as a command of the table.
#ifndef SKORVAN_GRAPH_GRAPH_ENTRY_H_
#define SKORVAN_GRAPH_GRAPH_ENTRY_H_

#include "cli/command.h"

namespace skorvan {

const CommandEntry& GraphEntry();

}  // namespace skorvan

#endif  // SKORVAN_GRAPH_GRAPH_ENTRY_H_
