// SPDX-License-Identifier: Apache-2.0
// The codec streams, `-f FILE -streams [-headerless]`, as a command of the
// table.
#ifndef SKORVAN_STREAMS_STREAMS_ENTRY_H_
#define SKORVAN_STREAMS_STREAMS_ENTRY_H_

#include "cli/command.h"

namespace skorvan {

const CommandEntry& StreamsEntry();

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_STREAMS_ENTRY_H_
