// Mach-O files, 32- and 64-bit, and universal (fat) files.
//
// Sections: the offset and size fields of each section header, in load
// command order, numbered from 1 as symbols number them; named
// "SEGMENT,section". Zero-fill sections (S_ZEROFILL, S_GB_ZEROFILL,
// S_THREAD_LOCAL_ZEROFILL) hold no bytes in the file: size 0.
//
// Used bytes besides the sections' data: the Mach-O header and load
// commands, every segment's file range, the relocations of each section,
// the symbol and string tables, the dynamic symbol tables, the dyld
// information and every link-edit blob (code signature, function starts,
// data in code, chained fixups, export trie, ...). In a fat file also the
// fat header with its table of slices and every slice's whole range.
#include <llvm/BinaryFormat/MachO.h>
#include <llvm/Object/MachO.h>
#include <llvm/Object/MachOUniversal.h>
#include <llvm/Support/Error.h>

#include <cstring>

#include "formats/llvm_layouts.h"

namespace skorvan {
namespace {

using llvm::object::MachOObjectFile;

std::string FixedName(const char (&text)[16]) {
  return std::string(text, ::strnlen(text, sizeof(text)));
}

bool IsZeroFill(std::uint32_t flags) {
  const std::uint32_t type = flags & llvm::MachO::SECTION_TYPE;
  return type == llvm::MachO::S_ZEROFILL || type == llvm::MachO::S_GB_ZEROFILL ||
         type == llvm::MachO::S_THREAD_LOCAL_ZEROFILL;
}

constexpr std::uint64_t kRelocationSize = 8;

// Symbols number sections with one byte: a Mach-O file holds at most 255.
constexpr std::uint64_t kMaxSections = 255;
// LC_NOTE commands, each with data of its own in the file.
constexpr std::uint64_t kMaxNotes = 255;

// LLVM checks every section's bytes, and every note's, against all those
// before it: time grows with the square of their count, and a crafted file
// of a few MiB can declare a hundred thousand. So the load commands are
// walked here first (each bounded by the buffer) and a file that holds
// more sections or notes than a Mach-O file can is refused with its count.
std::optional<std::string> CheckElementCounts(llvm::StringRef bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::uint64_t size = bytes.size();
  if (size < 28) return std::nullopt;  // LLVM says what is wrong
  const std::uint32_t magic = std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
                              std::uint32_t{data[2]} << 8 | data[3];
  const bool big = magic == 0xFEEDFACE || magic == 0xFEEDFACF;
  const bool is64 = magic == 0xFEEDFACF || magic == 0xCFFAEDFE;
  const auto read32 = [&](std::uint64_t at) {
    const std::uint8_t* p = data + at;
    return big ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]
               : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  };
  const std::uint32_t ncmds = read32(16);
  std::uint64_t at = is64 ? 32 : 28;
  std::uint64_t sections = 0, notes = 0;
  for (std::uint32_t i = 0; i < ncmds && at + 8 <= size; ++i) {
    const std::uint32_t cmd = read32(at);
    const std::uint32_t cmdsize = read32(at + 4);
    if (cmdsize < 8) break;
    if (cmd == llvm::MachO::LC_SEGMENT && cmdsize >= 56 && at + 52 <= size) sections += read32(at + 48);
    if (cmd == llvm::MachO::LC_SEGMENT_64 && cmdsize >= 72 && at + 68 <= size) sections += read32(at + 64);
    if (cmd == llvm::MachO::LC_NOTE) ++notes;
    at += cmdsize;
  }
  if (sections > kMaxSections) {
    return "the load commands declare " + std::to_string(sections) +
           " sections, more than the 255 that a Mach-O file can number";
  }
  if (notes > kMaxNotes) {
    return "the load commands hold " + std::to_string(notes) + " notes (LC_NOTE), more than " +
           std::to_string(kMaxNotes);
  }
  return std::nullopt;
}

// LLVM checks every pair of slices for overlap: as many as a fat header
// with the 32-bit magic may claim, and no more.
constexpr std::uint32_t kMaxSlices = 42;

// Appends the sections and used bytes of one Mach-O object that starts
// `base` bytes into the file and ends at `limit`.
class MachOWalker {
 public:
  MachOWalker(const MachOObjectFile& macho, std::uint64_t base, std::uint64_t limit,
              std::optional<std::size_t> slice, FileLayout& layout)
      : macho_(macho), base_(base), limit_(limit), slice_(slice), layout_(layout) {}

  void Walk() {
    const bool is64 = macho_.is64Bit();
    const std::uint64_t header_size =
        is64 ? sizeof(llvm::MachO::mach_header_64) : sizeof(llvm::MachO::mach_header);
    Use(0, header_size + macho_.getHeader().sizeofcmds);
    for (const MachOObjectFile::LoadCommandInfo& command : macho_.load_commands()) {
      switch (command.C.cmd) {
        case llvm::MachO::LC_SEGMENT:
          AddSegment(macho_.getSegmentLoadCommand(command),
                     [&](unsigned i) { return macho_.getSection(command, i); });
          break;
        case llvm::MachO::LC_SEGMENT_64:
          AddSegment(macho_.getSegment64LoadCommand(command),
                     [&](unsigned i) { return macho_.getSection64(command, i); });
          break;
        case llvm::MachO::LC_SYMTAB: {
          const llvm::MachO::symtab_command symtab = macho_.getSymtabLoadCommand();
          const std::uint64_t entry =
              is64 ? sizeof(llvm::MachO::nlist_64) : sizeof(llvm::MachO::nlist);
          Use(symtab.symoff, std::uint64_t{symtab.nsyms} * entry);
          Use(symtab.stroff, symtab.strsize);
          break;
        }
        case llvm::MachO::LC_DYSYMTAB: {
          const llvm::MachO::dysymtab_command d = macho_.getDysymtabLoadCommand();
          Use(d.tocoff, std::uint64_t{d.ntoc} * sizeof(llvm::MachO::dylib_table_of_contents));
          Use(d.modtaboff, std::uint64_t{d.nmodtab} * (is64 ? sizeof(llvm::MachO::dylib_module_64)
                                                             : sizeof(llvm::MachO::dylib_module)));
          Use(d.extrefsymoff, std::uint64_t{d.nextrefsyms} * 4);
          Use(d.indirectsymoff, std::uint64_t{d.nindirectsyms} * 4);
          Use(d.extreloff, std::uint64_t{d.nextrel} * kRelocationSize);
          Use(d.locreloff, std::uint64_t{d.nlocrel} * kRelocationSize);
          break;
        }
        case llvm::MachO::LC_DYLD_INFO:
        case llvm::MachO::LC_DYLD_INFO_ONLY: {
          const llvm::MachO::dyld_info_command info = macho_.getDyldInfoLoadCommand(command);
          Use(info.rebase_off, info.rebase_size);
          Use(info.bind_off, info.bind_size);
          Use(info.weak_bind_off, info.weak_bind_size);
          Use(info.lazy_bind_off, info.lazy_bind_size);
          Use(info.export_off, info.export_size);
          break;
        }
        case llvm::MachO::LC_CODE_SIGNATURE:
        case llvm::MachO::LC_SEGMENT_SPLIT_INFO:
        case llvm::MachO::LC_FUNCTION_STARTS:
        case llvm::MachO::LC_DATA_IN_CODE:
        case llvm::MachO::LC_DYLIB_CODE_SIGN_DRS:
        case llvm::MachO::LC_LINKER_OPTIMIZATION_HINT:
        case llvm::MachO::LC_DYLD_EXPORTS_TRIE:
        case llvm::MachO::LC_DYLD_CHAINED_FIXUPS: {
          const llvm::MachO::linkedit_data_command data = macho_.getLinkeditDataLoadCommand(command);
          Use(data.dataoff, data.datasize);
          break;
        }
        default:
          break;
      }
    }
  }

 private:
  // LLVM has checked that the segment's nsects section headers lie inside
  // its load command.
  template <typename Segment, typename SectionAt>
  void AddSegment(const Segment& segment, SectionAt section_at) {
    Use(segment.fileoff, segment.filesize);
    for (unsigned i = 0; i < segment.nsects; ++i) {
      const auto s = section_at(i);
      AddSection(s.segname, s.sectname, s.offset, s.size, s.flags, s.reloff, s.nreloc);
    }
  }

  void Use(std::uint64_t offset, std::uint64_t size) {
    if (size > 0) layout_.used.push_back(Absolute(offset, size));
  }

  SectionExtent Absolute(std::uint64_t offset, std::uint64_t size) const {
    // Offsets inside a slice are 32-bit, and slices start below 2^64 - 2^32.
    const std::uint64_t room = ~std::uint64_t{0} - base_;
    return {offset > room ? ~std::uint64_t{0} : base_ + offset, size};
  }

  void AddSection(const char (&segment)[16], const char (&section)[16], std::uint32_t offset,
                  std::uint64_t size, std::uint32_t flags, std::uint32_t reloff,
                  std::uint32_t nreloc) {
    LaidOutSection laid;
    laid.index = ++index_;
    laid.name = FixedName(segment) + "," + FixedName(section);
    laid.recorded = Absolute(offset, IsZeroFill(flags) ? 0 : size);
    laid.limit = limit_;
    laid.slice = slice_;
    layout_.sections.push_back(std::move(laid));
    Use(reloff, std::uint64_t{nreloc} * kRelocationSize);
  }

  const MachOObjectFile& macho_;
  std::uint64_t base_;
  std::uint64_t limit_;
  std::optional<std::size_t> slice_;
  FileLayout& layout_;
  std::size_t index_ = 0;
};

}  // namespace

FileLayout ReadMachOLayout(llvm::MemoryBufferRef buffer) {
  FileLayout layout;
  layout.format = BinaryFormat::kMachO;
  layout.file_size = buffer.getBufferSize();
  if (std::optional<std::string> reason = CheckElementCounts(buffer.getBuffer())) {
    layout.error = std::move(reason);
    return layout;
  }
  llvm::Expected<std::unique_ptr<MachOObjectFile>> macho =
      llvm::object::ObjectFile::createMachOObjectFile(buffer);
  if (!macho) {
    layout.error = llvm::toString(macho.takeError());
    return layout;
  }
  MachOWalker(**macho, 0, layout.file_size, std::nullopt, layout).Walk();
  return layout;
}

FileLayout ReadFatMachOLayout(llvm::MemoryBufferRef buffer) {
  FileLayout layout;
  layout.format = BinaryFormat::kMachOFat;
  layout.file_size = buffer.getBufferSize();
  if (buffer.getBufferSize() >= 8) {
    const auto* head = reinterpret_cast<const std::uint8_t*>(buffer.getBufferStart());
    const std::uint32_t count = std::uint32_t{head[4]} << 24 | std::uint32_t{head[5]} << 16 |
                                std::uint32_t{head[6]} << 8 | head[7];
    if (count > kMaxSlices) {
      layout.error = "the fat header claims " + std::to_string(count) + " slices, more than " +
                     std::to_string(kMaxSlices);
      return layout;
    }
  }
  llvm::Expected<std::unique_ptr<llvm::object::MachOUniversalBinary>> fat =
      llvm::object::MachOUniversalBinary::create(buffer);
  if (!fat) {
    layout.error = llvm::toString(fat.takeError());
    return layout;
  }
  // LLVM has checked that the table of slices, and every slice, lies inside
  // the file.
  const std::uint64_t entry = (*fat)->getMagic() == llvm::MachO::FAT_MAGIC_64
                                  ? sizeof(llvm::MachO::fat_arch_64)
                                  : sizeof(llvm::MachO::fat_arch);
  layout.used.push_back(
      {0, sizeof(llvm::MachO::fat_header) + std::uint64_t{(*fat)->getNumberOfObjects()} * entry});
  for (const llvm::object::MachOUniversalBinary::ObjectForArch& object : (*fat)->objects()) {
    LaidOutSlice slice;
    slice.arch = object.getArchFlagName();
    if (slice.arch.empty()) {
      slice.arch = "cputype " + std::to_string(object.getCPUType()) + " subtype " +
                   std::to_string(object.getCPUSubType() & ~llvm::MachO::CPU_SUBTYPE_MASK);
    }
    slice.recorded = {object.getOffset(), object.getSize()};
    slice.limit = layout.file_size;
    const SectionExtent held = CutToLimit(slice.recorded, layout.file_size);
    layout.used.push_back(held);
    const std::size_t slice_index = layout.slices.size();
    // LLVM has checked that the slice lies inside the file.
    std::optional<std::string> reason = CheckElementCounts(
        buffer.getBuffer().substr(static_cast<std::size_t>(held.offset), static_cast<std::size_t>(held.size)));
    llvm::Expected<std::unique_ptr<MachOObjectFile>> macho =
        reason ? llvm::Expected<std::unique_ptr<MachOObjectFile>>(
                     llvm::createStringError(llvm::inconvertibleErrorCode(), *reason))
               : object.getAsObjectFile();
    if (macho) {
      MachOWalker(**macho, held.offset, ExtentEnd(held), slice_index, layout).Walk();
    } else {
      slice.error = llvm::toString(macho.takeError());
    }
    layout.slices.push_back(std::move(slice));
  }
  return layout;
}

}  // namespace skorvan
