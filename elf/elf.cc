// SPDX-License-Identifier: Apache-2.0
#include "elf/elf.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "io/section_counter.h"
#include "core/failure.h"

namespace skorvan {

bool HasElfMagic(std::span<const std::uint8_t> first_bytes) {
  constexpr std::array<std::uint8_t, 4> kMagic = {0x7F, 0x45, 0x4C, 0x46};
  if (first_bytes.size() < kMagic.size()) return false;
  std::array<bool, 4> seen{};
  for (const std::uint8_t byte : first_bytes.first(kMagic.size())) {
    const auto* it = std::find(kMagic.begin(), kMagic.end(), byte);
    if (it != kMagic.end()) seen[static_cast<std::size_t>(it - kMagic.begin())] = true;
  }
  return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
}

bool IsElfFile(InputFile& file) {
  std::array<std::uint8_t, 4> first{};
  const std::size_t got = file.ReadStart(first);
  return HasElfMagic(std::span<const std::uint8_t>(first.data(), got));
}

std::string SectionTypeName(std::uint32_t type) {
  static constexpr std::pair<std::uint32_t, std::string_view> kNames[] = {
      {0, "NULL"},           {1, "PROGBITS"},       {2, "SYMTAB"},
      {3, "STRTAB"},         {4, "RELA"},           {5, "HASH"},
      {6, "DYNAMIC"},        {7, "NOTE"},           {8, "NOBITS"},
      {9, "REL"},            {10, "SHLIB"},         {11, "DYNSYM"},
      {14, "INIT_ARRAY"},    {15, "FINI_ARRAY"},    {16, "PREINIT_ARRAY"},
      {17, "GROUP"},         {18, "SYMTAB_SHNDX"},  {19, "RELR"},
      {0x6ffffff5, "GNU_ATTRIBUTES"}, {0x6ffffff6, "GNU_HASH"}, {0x6ffffff7, "GNU_LIBLIST"},
      {0x6ffffffd, "VERDEF"}, {0x6ffffffe, "VERNEED"}, {0x6fffffff, "VERSYM"},
  };
  for (const auto& [value, name] : kNames) {
    if (value == type) return std::string(name);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(type >> shift) & 15];
  return text;
}

void MeasureElf(const std::string& path, ElfSink& sink) {
  {
    InputFile file(path);
    ElfFileResult info;
    info.path = path;
    info.is_elf = IsElfFile(file);
    if (!info.is_elf) {
      sink.File(info);
      sink.End();
      return;
    }
    ElfReader reader(file);  // a file that does not read as ELF lists no sections
    info.elf_class = reader.ElfClass();
    info.big_endian = reader.BigEndian();
    info.section_count = reader.SectionCount();
    sink.File(info);

    // Each result holds the section of its own index: names may repeat
    // (COMDAT groups) or be empty (stripped files), so nothing is looked up
    // by name.
    const std::span<const SectionExtent> extents = reader.Extents();
    if (extents.size() > 1) {
      SectionCounter counter(file, extents.subspan(1));
      ElfSectionResult result;
      for (std::size_t index = 1; index < extents.size(); ++index) {
        result.index = index;
        result.name = reader.Name(index);
        result.type = reader.Type(index);
        result.extent = extents[index];
        ClearHistogram(result.histogram);
        // Reads what the file holds of the range, however large the
        // recorded size; the entropy is still taken over the recorded size.
        counter.Count(result.extent, result.histogram);
        result.bytes_in_file = result.histogram.Total();
        if (sink.NeedsFigures()) {
          result.figures =
              MeasureFigures(result.histogram, static_cast<double>(result.extent.size));
        }
        sink.Section(result);
      }
    }
    sink.End();
  }
}

}  // namespace skorvan
