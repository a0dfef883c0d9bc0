#include "elf/elf_command.h"

namespace skorvan {

void ElfCommand(Console&, const std::string&) {}

}  // namespace skorvan
