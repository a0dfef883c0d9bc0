#include "formats/elf_layout.h"

#include <optional>

namespace skorvan {

FileLayout ReadElfLayout(const std::string& path, std::uint64_t file_size) {
  FileLayout layout;
  layout.format = BinaryFormat::kElf;
  layout.file_size = file_size;
  ElfReader reader;
  if (!reader.Load(path)) {
    layout.error =
        "the ELF header is cut short, of an unknown class, byte order or version, or the "
        "section header table does not lie inside the file";
    return layout;
  }
  for (std::size_t index = 1; index < reader.SectionCount(); ++index) {
    const std::optional<ElfSection> section = reader.Section(index);
    LaidOutSection laid;
    laid.index = index;
    if (section) {
      laid.name = section->Name();
      laid.recorded = section->Extent();
    }
    laid.limit = file_size;
    layout.sections.push_back(std::move(laid));
  }
  return layout;
}

}  // namespace skorvan
