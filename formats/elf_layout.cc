// SPDX-License-Identifier: Apache-2.0
#include "formats/elf_layout.h"

#include <elf.h>

namespace skorvan {

FileLayout ReadElfLayout(InputFile& file, std::uint64_t file_size) {
  FileLayout layout;
  layout.format = BinaryFormat::kElf;
  layout.file_size = file_size;
  ElfReader reader(file);
  if (reader.SectionCount() == 0) {
    layout.error =
        "the ELF header is cut short or of an unknown class, byte order or version, or there is "
        "no section header table inside the file";
    return layout;
  }
  // The reader holds every section header it counts (read from the file,
  // so the count is bounded by the file's size).
  layout.sections.reserve(reader.SectionCount() - 1);
  for (std::size_t index = 1; index < reader.SectionCount(); ++index) {
    LaidOutSection laid;
    laid.index = index;
    laid.name = reader.Name(index);
    laid.recorded = reader.Extents()[index];
    if (reader.Type(index) == SHT_NOBITS) laid.recorded.size = 0;
    laid.limit = file_size;
    layout.sections.push_back(std::move(laid));
  }
  layout.used.push_back({0, reader.HeaderTablesEnd()});
  return layout;
}

}  // namespace skorvan
