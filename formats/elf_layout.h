// SPDX-License-Identifier: Apache-2.0
// The layout of an ELF file, read by the ELF reader exactly as -elf reads
// it: the entries of the section header table from index 1 on, each with
// its header's offset and size (0 for SHT_NOBITS sections, which take no
// bytes in the file); the ELF header and its tables count as used.
#ifndef SKORVAN_FORMATS_ELF_LAYOUT_H_
#define SKORVAN_FORMATS_ELF_LAYOUT_H_

#include <cstdint>
#include "io/file_source.h"

#include "formats/object_layout.h"

namespace skorvan {

FileLayout ReadElfLayout(InputFile& file, std::uint64_t file_size);

}  // namespace skorvan

#endif  // SKORVAN_FORMATS_ELF_LAYOUT_H_
