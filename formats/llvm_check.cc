// SPDX-License-Identifier: Apache-2.0
// The object library's check of a layout that the readers of formats/ have
// read (formats/llvm_layouts.h).
#include <llvm/ADT/Triple.h>
#include <llvm/BinaryFormat/MachO.h>
#include <llvm/Object/COFF.h>
#include <llvm/Object/MachO.h>
#include <llvm/Object/MachOUniversal.h>
#include <llvm/Support/Error.h>

#include <cstring>
#include <optional>

#include "formats/llvm_layouts.h"

namespace skorvan {
namespace {

using llvm::object::MachOObjectFile;

// The buffer refers to `bytes` without copying, under an empty identifier, so the image must
// outlive every object made from it.
llvm::MemoryBufferRef Ref(std::span<const std::uint8_t> bytes) {
  return llvm::MemoryBufferRef(
      llvm::StringRef(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "");
}

// The file offset of load command `index` of the Mach-O object that starts
// at `base` in `image`, when the commands before it can be walked.
std::optional<std::uint64_t> LoadCommandOffset(std::span<const std::uint8_t> image,
                                               std::uint64_t base, std::uint64_t index) {
  // 32 bytes is the larger header, that of 64-bit Mach-O, so the magic word can always be read.
  if (base > image.size() || image.size() - base < 32) return std::nullopt;
  const std::span<const std::uint8_t> object = image.subspan(static_cast<std::size_t>(base));
  const std::uint32_t magic = Be32(object, 0);
  // The magics as written mean the commands' words are big-endian; the byte-swapped magics mean
  // little-endian.
  const bool big = magic == 0xFEEDFACE || magic == 0xFEEDFACF;
  // Example: header 32, commands of 72 and 24 bytes, index 2 gives base + 32 + 72 + 24 = base +
  // 128.
  const std::uint64_t header = magic == 0xFEEDFACF || magic == 0xCFFAEDFE ? 32 : 28;
  std::uint64_t at = header;
  for (std::uint64_t i = 0; i < index; ++i) {
    if (at + 8 > object.size()) return std::nullopt;
    const std::uint32_t size = big ? Be32(object, static_cast<std::size_t>(at + 4))
                                   : Le32(object, static_cast<std::size_t>(at + 4));
    // A command size below 8 stops the walk, since such a command could not even hold its own size
    // field.
    if (size < 8) return std::nullopt;
    at += size;
  }
  return base + at;
}

// LLVM's reason, with the offset of the load command it names.
std::string MachOReason(llvm::Error error, std::span<const std::uint8_t> image,
                        std::uint64_t base) {
  std::string reason = llvm::toString(std::move(error));
  const std::size_t at = reason.find("load command ");
  if (at != std::string::npos) {
    // 13 is the length of "load command "; only the first such phrase in the reason is followed.
    const char* digits = reason.c_str() + at + 13;
    char* end = nullptr;
    const unsigned long long index = std::strtoull(digits, &end, 10);
    // Without digits after the phrase, the reason is returned unchanged.
    if (end != digits) {
      if (const std::optional<std::uint64_t> offset = LoadCommandOffset(image, base, index)) {
        reason += " (load command " + std::to_string(index) + " is at " + Hex(*offset) + ")";
      }
    }
  }
  return reason;
}

void CheckPe(std::span<const std::uint8_t> image, FileLayout& layout) {
  // Import library members and anonymous objects other than big objects
  // are not opened as objects.
  if (image.size() >= 4 && image[0] == 0 && image[1] == 0 && image[2] == 0xFF &&
      image[3] == 0xFF && layout.sections.empty()) {
    return;
  }
  llvm::Expected<std::unique_ptr<llvm::object::COFFObjectFile>> object =
      llvm::object::COFFObjectFile::create(Ref(image));
  // When the library accepts the image, nothing is added.
  if (object) return;
  std::string reason = llvm::toString(object.takeError());
  // The readers' own warnings name the data directory that it refuses.
  if (layout.warnings.empty()) {
    layout.warnings.push_back("the object library refuses the PE headers: " + reason);
  }
}

void CheckMachO(std::span<const std::uint8_t> image, FileLayout& layout) {
  llvm::Expected<std::unique_ptr<MachOObjectFile>> object =
      llvm::object::ObjectFile::createMachOObjectFile(Ref(image));
  if (object) return;
  layout.warnings.push_back("the object library refuses the Mach-O file: " +
                            MachOReason(object.takeError(), image, 0));
}

void CheckFat(std::span<const std::uint8_t> image, FileLayout& layout) {
  llvm::Expected<std::unique_ptr<llvm::object::MachOUniversalBinary>> fat =
      llvm::object::MachOUniversalBinary::create(Ref(image));
  if (!fat) {
    layout.warnings.push_back("the object library refuses the universal file: " +
                              llvm::toString(fat.takeError()));
    return;
  }
  std::size_t index = 0;
  for (const llvm::object::MachOUniversalBinary::ObjectForArch& object : (*fat)->objects()) {
    const std::size_t i = index++;
    // Slices are matched to layout.slices by position. Those the readers already marked with an
    // error, or that have no entry, get no second message.
    if (i >= layout.slices.size() || layout.slices[i].error) continue;
    llvm::Expected<std::unique_ptr<MachOObjectFile>> macho = object.getAsObjectFile();
    if (macho) continue;
    layout.warnings.push_back("slice " + std::to_string(i) + " (" + layout.slices[i].arch +
                              "): the object library refuses it: " +
                              MachOReason(macho.takeError(), image, object.getOffset()));
  }
}

}  // namespace

std::string MachOArchName(std::uint32_t cpu_type, std::uint32_t cpu_subtype) {
  const char* flag = nullptr;
  // getArchTriple is called only to get its arch-name output; the triple it returns is discarded.
  MachOObjectFile::getArchTriple(cpu_type, cpu_subtype, nullptr, &flag);
  if (flag != nullptr && *flag != '\0') return flag;
  // Capability bits are masked out of the subtype. Example: subtype 0x80000003 prints as 3.
  return "cputype " + std::to_string(cpu_type) + " subtype " +
         std::to_string(cpu_subtype & ~llvm::MachO::CPU_SUBTYPE_MASK);
}

void CheckWithObjectLibrary(std::span<const std::uint8_t> image, FileLayout& layout) {
  // A layout the readers already failed is not checked again; ELF and kNone layouts get no check
  // here.
  if (layout.error) return;
  switch (layout.format) {
    case BinaryFormat::kPe: CheckPe(image, layout); break;
    case BinaryFormat::kMachO: CheckMachO(image, layout); break;
    case BinaryFormat::kMachOFat: CheckFat(image, layout); break;
    case BinaryFormat::kElf:
    case BinaryFormat::kNone: break;
  }
}

}  // namespace skorvan
