// The ELF command: one statistics block for every section of an ELF file.
#ifndef SKORVAN_ELF_ELF_COMMAND_H_
#define SKORVAN_ELF_ELF_COMMAND_H_

#include <string>

#include "stats/console.h"

namespace skorvan {

// Prints a block per section of the ELF file at `path`, from index 1 on.
// A file that cannot be opened throws CommandFailure{kElfInputUnreadable}.
void ElfCommand(Console& console, const std::string& path);

}  // namespace skorvan

#endif  // SKORVAN_ELF_ELF_COMMAND_H_
