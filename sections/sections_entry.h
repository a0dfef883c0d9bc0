// SPDX-License-Identifier: Apache-2.0
// The sections of ELF, PE and Mach-O files, `-sections FILE`, as a command of the table.
#ifndef SKORVAN_SECTIONS_SECTIONS_ENTRY_H_
#define SKORVAN_SECTIONS_SECTIONS_ENTRY_H_

#include "cli/command.h"

namespace skorvan {

const CommandEntry& SectionsEntry();

}  // namespace skorvan

#endif  // SKORVAN_SECTIONS_SECTIONS_ENTRY_H_
