// SPDX-License-Identifier: Apache-2.0
// The layout of an ELF file, read by the ELF reader exactly as -elf reads
// it: the entries of the section header table from index 1 on, each with
// its header's offset and size (0 for SHT_NOBITS sections, which take no
// bytes in the file); the ELF header and its tables count as used.
#ifndef SKORVAN_FORMATS_ELF_LAYOUT_H_
#define SKORVAN_FORMATS_ELF_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include "io/file_source.h"

#include "formats/object_layout.h"

namespace skorvan {

// Section names are kept whole while they take kElfNameBudget bytes in
// all; each name after that is cut to its first kElfCutNameBytes bytes,
// and a warning says how many were cut. Real files stay far below the
// budget (300,000 sections of 20-byte names take 6 MiB); a crafted string
// table, whose names may each run for megabytes, can then not make memory
// grow beyond the budget and kElfCutNameBytes a section.
inline constexpr std::size_t kElfNameBudget = std::size_t{16} << 20;
inline constexpr std::size_t kElfCutNameBytes = 64;

FileLayout ReadElfLayout(InputFile& file, std::uint64_t file_size);

}  // namespace skorvan

#endif  // SKORVAN_FORMATS_ELF_LAYOUT_H_
