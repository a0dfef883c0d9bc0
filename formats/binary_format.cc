#include "formats/binary_format.h"

#include <llvm/ADT/StringRef.h>
#include <llvm/BinaryFormat/Magic.h>

namespace skorvan {
namespace {

std::uint32_t BigEndian32(std::span<const std::uint8_t> bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

}  // namespace

BinaryFormat DetectBinaryFormat(std::span<const std::uint8_t> first_bytes) {
  if (first_bytes.size() > kFormatMagicBytes) first_bytes = first_bytes.first(kFormatMagicBytes);
  if (first_bytes.size() >= 2 && first_bytes[0] == 'M' && first_bytes[1] == 'Z') {
    return BinaryFormat::kPe;
  }
  if (first_bytes.size() >= 4) {
    const std::uint32_t magic = BigEndian32(first_bytes);
    if (magic == 0x7F454C46) return BinaryFormat::kElf;
    if (magic == 0xFEEDFACE || magic == 0xFEEDFACF || magic == 0xCEFAEDFE ||
        magic == 0xCFFAEDFE) {
      return BinaryFormat::kMachO;
    }
    if (magic == 0xCAFEBABF) return BinaryFormat::kMachOFat;
    if (magic == 0xCAFEBABE) {
      return first_bytes.size() >= 8 && BigEndian32(first_bytes.subspan(4)) < 43
                 ? BinaryFormat::kMachOFat
                 : BinaryFormat::kNone;
    }
  }
  // COFF objects have no magic of their own: LLVM tells them by the
  // machine field (and big objects by their class id).
  const llvm::StringRef text(reinterpret_cast<const char*>(first_bytes.data()),
                             first_bytes.size());
  return llvm::identify_magic(text) == llvm::file_magic::coff_object ? BinaryFormat::kPe
                                                                    : BinaryFormat::kNone;
}

std::string_view BinaryFormatName(BinaryFormat format) {
  switch (format) {
    case BinaryFormat::kNone: return "";
    case BinaryFormat::kElf: return "elf";
    case BinaryFormat::kPe: return "pe";
    case BinaryFormat::kMachO: return "macho";
    case BinaryFormat::kMachOFat: return "macho-fat";
  }
  return "";
}

std::string_view BinaryFormatTitle(BinaryFormat format) {
  switch (format) {
    case BinaryFormat::kNone: return "";
    case BinaryFormat::kElf: return "ELF";
    case BinaryFormat::kPe: return "PE";
    case BinaryFormat::kMachO:
    case BinaryFormat::kMachOFat: return "Mach-O";
  }
  return "";
}

}  // namespace skorvan
