// The layout of an ELF file, read by the ELF reader exactly as -elf reads
// it: the entries of the section header table from index 1 on, each with
// its header's offset and size.
#ifndef SKORVAN_FORMATS_ELF_LAYOUT_H_
#define SKORVAN_FORMATS_ELF_LAYOUT_H_

#include <cstdint>
#include <string>

#include "formats/object_layout.h"

namespace skorvan {

FileLayout ReadElfLayout(const std::string& path, std::uint64_t file_size);

}  // namespace skorvan

#endif  // SKORVAN_FORMATS_ELF_LAYOUT_H_
