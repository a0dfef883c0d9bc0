// SPDX-License-Identifier: Apache-2.0
// The ELF sections, `-elf FILE`, as a command of the table.
#ifndef SKORVAN_ELF_ELF_ENTRY_H_
#define SKORVAN_ELF_ELF_ENTRY_H_

#include "cli/command.h"

namespace skorvan {

const CommandEntry& ElfEntry();

}  // namespace skorvan

#endif  // SKORVAN_ELF_ELF_ENTRY_H_
