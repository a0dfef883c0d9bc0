// SPDX-License-Identifier: Apache-2.0
// PE images (PE32, PE32+) and COFF objects, read from their own structures.
//
// Recognition follows the loader (formats/binary_format.h). The section
// table is the 40-byte section headers that follow the optional header (an
// image: at e_lfanew + 24 + SizeOfOptionalHeader; an object: at 20 +
// SizeOfOptionalHeader; a big object: at 56), NumberOfSections of them,
// whatever the count (65535 in an image is a count like any other; only
// the header 00 00 FF FF marks an import library). The file is refused
// only when that table is not inside the file.
//
// Sections: PointerToRawData and SizeOfRawData as the table records them;
// names resolved through the string table where the header holds "/nnn"
// (or "//" and base64), the raw 8 bytes when that fails.
//
// Data directories that Windows ignores or tolerates but a stricter reader
// refuses (a TLS directory whose size is not the structure's, an import,
// export, debug, relocation, delay-import or load-configuration RVA that
// lies in no section) are reported as warnings.
//
// Used bytes besides the sections' data: for images the headers
// ([0, SizeOfHeaders) and the section table), so that the overlay is the
// classic one, everything after the last section's raw data. The COFF
// symbol table that some linkers leave in images and the certificate table
// of signed files are not loaded by Windows and lie in that overlay. For
// objects, where nothing is loaded and everything has a header pointing at
// it, the file header, section table, relocations, symbol table and string
// table count as used.
#include <algorithm>
#include <cstring>

#include "formats/llvm_layouts.h"

namespace skorvan {
namespace {

constexpr std::uint64_t kDosHeaderSize = 0x40;
constexpr std::uint64_t kFileHeaderSize = 20;
constexpr std::uint64_t kBigObjectHeaderSize = 56;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kRelocationSize = 10;

constexpr std::uint8_t kBigObjectClassId[16] = {0xC7, 0xA1, 0xBA, 0xD1, 0xEE, 0xBA, 0xA9, 0x4B,
                                                0xAF, 0x20, 0xFA, 0xF6, 0x6A, 0xA4, 0xDC, 0xB8};

// The base64 digits of "//" names.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The string-table offset that a name field "/nnn" or "//xxxxxx" holds.
std::optional<std::uint64_t> LongNameOffset(const std::string& raw) {
  if (raw.size() < 2 || raw[0] != '/') return std::nullopt;
  std::uint64_t offset = 0;
  if (raw[1] == '/') {
    if (raw.size() < 3) return std::nullopt;
    for (std::size_t i = 2; i < raw.size(); ++i) {
      const int digit = Base64Digit(raw[i]);
      if (digit < 0) return std::nullopt;
      offset = offset * 64 + static_cast<std::uint64_t>(digit);
    }
    return offset;
  }
  for (std::size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] < '0' || raw[i] > '9') return std::nullopt;
    offset = offset * 10 + static_cast<std::uint64_t>(raw[i] - '0');
  }
  return offset;
}

// The string table, where names longer than 8 bytes are kept.
class StringTable {
 public:
  StringTable(HeaderSource& source, std::uint64_t offset) : source_(source), offset_(offset) {
    if (offset == 0 || offset >= source.size() || source.size() - offset < 4) return;
    const std::vector<std::uint8_t> head = source.Read("string table size", offset, 4);
    // The size counts its own 4 bytes; what lies past the file is not read.
    end_ = offset + std::min<std::uint64_t>(std::max<std::uint32_t>(Le32(head, 0), 4),
                                            source.size() - offset);
  }

  // One past the table's last byte inside the file (0: no table).
  std::uint64_t end() const { return end_; }

  // The NUL-terminated string at `at` from the table's start, when the
  // table holds it whole.
  std::optional<std::string> At(std::uint64_t at) {
    if (end_ == 0 || at < 4 || at >= end_ - offset_) return std::nullopt;
    std::string text;
    std::uint64_t from = offset_ + at;
    while (from < end_) {
      const std::uint64_t n = std::min<std::uint64_t>(256, end_ - from);
      const std::vector<std::uint8_t> bytes = source_.Read("section name", from, n);
      const auto* nul = static_cast<const std::uint8_t*>(std::memchr(bytes.data(), 0, bytes.size()));
      if (nul != nullptr) {
        text.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(nul - bytes.data()));
        return text;
      }
      text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      from += n;
    }
    return std::nullopt;
  }

 private:
  HeaderSource& source_;
  std::uint64_t offset_;
  std::uint64_t end_ = 0;
};

struct SectionHeader {
  std::string raw_name;
  std::uint32_t virtual_size = 0, virtual_address = 0, raw_size = 0, raw_pointer = 0;
  std::uint32_t relocations = 0;
  std::uint16_t relocation_count = 0;
};

SectionHeader ParseSection(std::span<const std::uint8_t> h) {
  SectionHeader s;
  const char* name = reinterpret_cast<const char*>(h.data());
  s.raw_name.assign(name, ::strnlen(name, 8));
  s.virtual_size = Le32(h, 8);
  s.virtual_address = Le32(h, 12);
  s.raw_size = Le32(h, 16);
  s.raw_pointer = Le32(h, 20);
  s.relocations = Le32(h, 24);
  s.relocation_count = Le16(h, 32);
  return s;
}

struct DataDirectoryRule {
  unsigned index;
  const char* name;
};

// The directories that a stricter reader resolves while it opens a file.
constexpr DataDirectoryRule kResolvedDirectories[] = {
    {0, "export table"}, {1, "import table"}, {5, "base relocation table"}, {6, "debug directory"},
    {9, "TLS table"}, {10, "load configuration table"}, {13, "delay import table"}};

// Warnings for the data directories at `directories` (count entries).
void CheckDataDirectories(std::span<const std::uint8_t> optional, std::uint64_t optional_offset,
                          std::size_t directories_at, std::uint32_t count, bool pe32plus,
                          const std::vector<SectionHeader>& sections, std::uint64_t file_size,
                          std::vector<std::string>& warnings) {
  for (const DataDirectoryRule& rule : kResolvedDirectories) {
    const std::size_t at = directories_at + 8 * std::size_t{rule.index};
    if (rule.index >= count || at + 8 > optional.size()) continue;
    const std::uint32_t rva = Le32(optional, at);
    const std::uint32_t size = Le32(optional, at + 4);
    if (rva == 0) continue;
    const std::string where = "data directory " + std::to_string(rule.index) + " (" + rule.name +
                              ") at " + Hex(optional_offset + at);
    const std::string refused = "; the object library refuses the file for it";
    if (rule.index == 9) {
      const std::uint32_t expected = pe32plus ? 40 : 24;
      if (size != expected) {
        warnings.push_back(where + ": size " + Hex(size) + ", expected " + Hex(expected) +
                           " (Windows reads the directory whatever its size)" + refused);
        continue;
      }
    }
    if (rule.index == 6 && size % 28 != 0) {
      warnings.push_back(where + ": size " + Hex(size) + ", expected a multiple of 0x1c" + refused);
      continue;
    }
    const auto in = std::find_if(sections.begin(), sections.end(), [rva](const SectionHeader& s) {
      return s.virtual_address <= rva && rva - s.virtual_address < s.virtual_size;
    });
    if (in == sections.end()) {
      warnings.push_back(where + ": RVA " + Hex(rva) + " lies in no section's virtual range" +
                         refused);
      continue;
    }
    const std::uint64_t file_offset = std::uint64_t{in->raw_pointer} + (rva - in->virtual_address);
    if (rule.index == 1 && (file_offset > file_size || file_size - file_offset < size)) {
      warnings.push_back(where + ": its " + Hex(size) + " bytes at file offset " +
                         Hex(file_offset) + " run past the end of the file (" +
                         Hex(file_size) + ")" + refused);
    }
  }
}

}  // namespace

FileLayout ReadPeLayout(HeaderSource& source) {
  FileLayout layout;
  layout.format = BinaryFormat::kPe;
  layout.file_size = source.size();
  const std::uint64_t size = source.size();
  try {
    std::uint64_t file_header = 0;
    bool image = false;
    if (size >= 2) {
      const std::vector<std::uint8_t> magic = source.Read("DOS header", 0, 2);
      image = magic[0] == 'M' && magic[1] == 'Z';
    }
    if (image) {
      const std::vector<std::uint8_t> dos = source.Read("DOS header", 0, kDosHeaderSize);
      const std::uint32_t lfanew = Le32(dos, 0x3C);
      const std::vector<std::uint8_t> signature = source.Read("PE signature", lfanew, 4);
      if (std::memcmp(signature.data(), "PE\0\0", 4) != 0) {
        throw LayoutError{"PE signature at " + Hex(lfanew) + " (e_lfanew): expected 50 45 00 00"};
      }
      file_header = std::uint64_t{lfanew} + 4;
    }
    const std::vector<std::uint8_t> header = source.Read("COFF file header", file_header, kFileHeaderSize);
    std::uint64_t table = 0;
    std::uint64_t count = 0;
    std::uint64_t symbols = Le32(header, 8);
    std::uint64_t symbol_count = Le32(header, 12);
    std::uint64_t symbol_size = 18;
    std::uint64_t headers_end = 0;
    if (!image && Le16(header, 0) == 0 && Le16(header, 2) == 0xFFFF) {
      // An import library member or an anonymous object: only big objects
      // have a section table.
      const bool big = size >= kBigObjectHeaderSize && Le16(header, 4) >= 2 &&
                       [&] {
                         const std::vector<std::uint8_t> id = source.Read("object class id", 12, 16);
                         return std::memcmp(id.data(), kBigObjectClassId, 16) == 0;
                       }();
      if (!big) {
        layout.used.push_back({0, kFileHeaderSize});
        return layout;
      }
      const std::vector<std::uint8_t> bigobj =
          source.Read("big object header", 0, kBigObjectHeaderSize);
      table = kBigObjectHeaderSize;
      count = Le32(bigobj, 44);
      symbols = Le32(bigobj, 48);
      symbol_count = Le32(bigobj, 52);
      symbol_size = 20;
    } else {
      count = Le16(header, 2);
      const std::uint16_t optional_size = Le16(header, 16);
      const std::uint64_t optional_at = file_header + kFileHeaderSize;
      table = optional_at + optional_size;
      if (image && optional_size > 0) {
        const std::vector<std::uint8_t> optional =
            source.Read("optional header", optional_at, optional_size);
        const std::uint16_t magic = optional.size() >= 2 ? Le16(optional, 0) : 0;
        if (optional.size() >= 64) headers_end = Le32(optional, 60);  // SizeOfHeaders
        const bool pe32plus = magic == 0x20B;
        const std::size_t count_at = pe32plus ? 108 : 92;
        if ((magic == 0x10B || pe32plus) && optional.size() >= count_at + 4) {
          std::vector<SectionHeader> sections;
          if (count * kSectionHeaderSize <= size && table <= size - count * kSectionHeaderSize) {
            const std::vector<std::uint8_t> raw =
                source.Read("section table", table, count * kSectionHeaderSize);
            for (std::uint64_t i = 0; i < count; ++i) {
              sections.push_back(ParseSection(std::span(raw).subspan(
                  static_cast<std::size_t>(i * kSectionHeaderSize), kSectionHeaderSize)));
            }
          }
          CheckDataDirectories(optional, optional_at, count_at + 4, Le32(optional, count_at),
                               pe32plus, sections, size, layout.warnings);
        }
      }
    }

    const std::vector<std::uint8_t> raw =
        source.Read("section table", table, count * kSectionHeaderSize);
    const std::uint64_t table_end = table + count * kSectionHeaderSize;
    StringTable strings(source, symbols == 0 ? 0 : symbols + symbol_count * symbol_size);
    layout.sections.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      const SectionHeader section = ParseSection(std::span(raw).subspan(
          static_cast<std::size_t>(i * kSectionHeaderSize), kSectionHeaderSize));
      LaidOutSection laid;
      laid.index = static_cast<std::size_t>(i + 1);
      std::optional<std::string> name;
      if (const std::optional<std::uint64_t> at = LongNameOffset(section.raw_name)) {
        name = strings.At(*at);
      }
      laid.name = name ? std::move(*name) : section.raw_name;
      laid.recorded = {section.raw_pointer, section.raw_size};
      laid.limit = size;
      layout.sections.push_back(std::move(laid));
      if (!image && section.relocation_count > 0) {
        layout.used.push_back({section.relocations, section.relocation_count * kRelocationSize});
      }
    }
    layout.used.push_back({0, image ? std::max(table_end, headers_end) : table_end});
    if (!image && symbols != 0) {
      // The string table follows the symbols; its size counts its own 4 bytes.
      layout.used.push_back({symbols, symbol_count * symbol_size});
      if (strings.end() > 0) layout.used.push_back({symbols, strings.end() - symbols});
    }
  } catch (const LayoutError& error) {
    layout.error = error.message;
  }
  return layout;
}

}  // namespace skorvan
