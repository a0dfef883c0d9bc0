// SPDX-License-Identifier: Apache-2.0
#include "formats/elf_layout.h"

#include <elf.h>

#include <algorithm>
#include <string>

namespace skorvan {

FileLayout ReadElfLayout(InputFile& file, std::uint64_t file_size) {
  FileLayout layout;
  layout.format = BinaryFormat::kElf;
  layout.file_size = file_size;
  ElfReader reader(file);
  // The reader lists no sections for anything it does not read as ELF, including a table that lies
  // outside the file.
  if (reader.SectionCount() == 0) {
    layout.error =
        "the ELF header is cut short or of an unknown class, byte order or version, or there is "
        "no section header table inside the file";
    return layout;
  }
  // The reader holds every section header it counts (read from the file,
  // so the count is bounded by the file's size).
  layout.sections.reserve(reader.SectionCount() - 1);
  std::size_t name_bytes = 0, cut = 0, first_cut = 0;
  for (std::size_t index = 1; index < reader.SectionCount(); ++index) {
    LaidOutSection laid;
    laid.index = index;
    bool was_cut = false;
    // name_bytes never exceeds kElfNameBudget (see the next line), so the subtraction cannot wrap.
    // Once the budget is nearly spent, every name still gets up to kElfCutNameBytes. Example: with
    // 10 bytes left, the limit is max(10, 64) = 64.
    laid.name = reader.Name(index, std::max(kElfNameBudget - name_bytes, kElfCutNameBytes), &was_cut);
    name_bytes = std::min(kElfNameBudget, name_bytes + laid.name.size());
    // `cut++ == 0` is true only for the first cut name, so first_cut keeps its index.
    if (was_cut && cut++ == 0) first_cut = index;
    laid.recorded = reader.Extents()[index];
    if (reader.Type(index) == SHT_NOBITS) laid.recorded.size = 0;
    laid.limit = file_size;
    layout.sections.push_back(std::move(laid));
  }
  if (cut > 0) {
    layout.warnings.push_back(std::to_string(cut) + (cut == 1 ? " section name" : " section names") +
                              " cut to their first " + std::to_string(kElfCutNameBytes) +
                              " bytes (the first: section " + std::to_string(first_cut) +
                              "): names are kept whole up to " + std::to_string(kElfNameBudget) +
                              " bytes in all");
  }
  // The ELF header and its tables count as used from offset 0.
  layout.used.push_back({0, reader.HeaderTablesEnd()});
  return layout;
}

}  // namespace skorvan
