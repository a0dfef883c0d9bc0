// SPDX-License-Identifier: Apache-2.0
// The report page, `-f FILE -report PAGE`, as a command of the table.
#ifndef SKORVAN_PAGE_PAGE_ENTRY_H_
#define SKORVAN_PAGE_PAGE_ENTRY_H_

#include "cli/command.h"

namespace skorvan {

const CommandEntry& ReportEntry();

}  // namespace skorvan

#endif  // SKORVAN_PAGE_PAGE_ENTRY_H_
