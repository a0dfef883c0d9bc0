// PE images (PE32, PE32+) and COFF objects.
//
// Sections: PointerToRawData and SizeOfRawData as the section table records
// them; names resolved through the string table where the header holds
// "/nnn" (or "//" and base64), the raw 8 bytes when that fails.
//
// Used bytes besides the sections' data: for images the headers
// ([0, SizeOfHeaders) and the section table), so that the overlay is the
// classic one, everything after the last section's raw data. The COFF
// symbol table that some linkers leave in images and the certificate table
// of signed files are not loaded by Windows and lie in that overlay. For
// objects, where nothing is loaded and everything has a header pointing at
// it, the file header, section table, relocations, symbol table and string
// table count as used.
#include <llvm/Object/COFF.h>
#include <llvm/Support/Error.h>

#include <cstring>

#include "formats/llvm_layouts.h"

namespace skorvan {
namespace {

using llvm::object::coff_section;
using llvm::object::COFFObjectFile;

std::string RawName(const coff_section& section) {
  return std::string(section.Name, ::strnlen(section.Name, sizeof(section.Name)));
}

constexpr std::uint64_t kRelocationSize = 10;

std::uint32_t Little32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// LLVM 14 compares the PE signature at e_lfanew without checking that the
// file holds it (a crafted e_lfanew reads far outside the file): files
// that start with "MZ" are checked here first. Gives the reason when the
// file has no PE header where its DOS header says.
std::optional<std::string> CheckPeSignature(llvm::MemoryBufferRef buffer) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.getBufferStart());
  const std::uint64_t size = buffer.getBufferSize();
  if (size < 2 || bytes[0] != 'M' || bytes[1] != 'Z') return std::nullopt;  // a COFF object
  constexpr std::uint64_t kDosHeaderSize = 0x40;
  if (size < kDosHeaderSize) {
    return "the DOS header is cut short (" + std::to_string(size) + " of 64 bytes)";
  }
  const std::uint32_t lfanew = Little32(bytes + 0x3C);
  if (std::uint64_t{lfanew} + 4 > size) {
    return "the PE header offset (e_lfanew " + std::to_string(lfanew) +
           ") lies past the end of the file (" + std::to_string(size) + " bytes)";
  }
  if (std::memcmp(bytes + lfanew, "PE\0\0", 4) != 0) {
    return "no PE signature at the PE header offset (e_lfanew " + std::to_string(lfanew) + ")";
  }
  return std::nullopt;
}

}  // namespace

FileLayout ReadPeLayout(llvm::MemoryBufferRef buffer) {
  FileLayout layout;
  layout.format = BinaryFormat::kPe;
  layout.file_size = buffer.getBufferSize();
  if (std::optional<std::string> reason = CheckPeSignature(buffer)) {
    layout.error = std::move(reason);
    return layout;
  }
  llvm::Expected<std::unique_ptr<COFFObjectFile>> object = COFFObjectFile::create(buffer);
  if (!object) {
    layout.error = llvm::toString(object.takeError());
    return layout;
  }
  const COFFObjectFile& coff = **object;
  if (coff.getCOFFHeader() != nullptr && coff.getCOFFHeader()->isImportLibrary()) {
    // LLVM reads the count 0xFFFF as the mark of a short import library and
    // then lists no sections at all: say so rather than list none.
    layout.error = "NumberOfSections is 65535, which marks an import library; no sections are listed";
    return layout;
  }
  const bool image = coff.getPE32Header() != nullptr || coff.getPE32PlusHeader() != nullptr;
  const auto* base = reinterpret_cast<const std::uint8_t*>(buffer.getBufferStart());

  // LLVM has checked that the whole section table lies inside the file.
  const std::uint32_t count = coff.getNumberOfSections();
  std::uint64_t table_end = 0;
  for (std::uint32_t number = 1; number <= count; ++number) {
    llvm::Expected<const coff_section*> section = coff.getSection(static_cast<std::int32_t>(number));
    if (!section) {
      layout.error = llvm::toString(section.takeError());
      break;
    }
    const coff_section& header = **section;
    table_end = static_cast<std::uint64_t>(reinterpret_cast<const std::uint8_t*>(&header) - base) +
                sizeof(coff_section);
    llvm::Expected<llvm::StringRef> name = coff.getSectionName(&header);
    LaidOutSection laid;
    laid.index = number;
    if (name) {
      laid.name = name->str();
    } else {
      llvm::consumeError(name.takeError());
      laid.name = RawName(header);
    }
    laid.recorded = {header.PointerToRawData, header.SizeOfRawData};
    laid.limit = layout.file_size;
    layout.sections.push_back(std::move(laid));
    if (!image && header.NumberOfRelocations > 0) {
      layout.used.push_back({header.PointerToRelocations,
                             header.NumberOfRelocations * kRelocationSize});
    }
  }

  std::uint64_t headers_end = table_end;
  if (const auto* pe32 = coff.getPE32Header()) {
    headers_end = std::max<std::uint64_t>(headers_end, pe32->SizeOfHeaders);
  } else if (const auto* pe32plus = coff.getPE32PlusHeader()) {
    headers_end = std::max<std::uint64_t>(headers_end, pe32plus->SizeOfHeaders);
  }
  layout.used.push_back({0, headers_end});
  if (!image && coff.getPointerToSymbolTable() != 0) {
    const std::uint64_t symbols =
        std::uint64_t{coff.getNumberOfSymbols()} * coff.getSymbolTableEntrySize();
    // The string table follows the symbols; its size counts its own 4 bytes.
    layout.used.push_back({coff.getPointerToSymbolTable(), symbols + coff.getStringTableSize()});
  }
  return layout;
}

}  // namespace skorvan
