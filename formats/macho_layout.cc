// SPDX-License-Identifier: Apache-2.0
// Mach-O files, 32- and 64-bit, and universal (fat) files, read from their
// own structures: the Mach-O header, its load commands (each a command
// word and its size), the segment commands (LC_SEGMENT, LC_SEGMENT_64)
// with their section headers (68 and 80 bytes), and the fat header with
// its table of slices (20 or 32 bytes an entry, big-endian).
//
// Sections: the offset and size fields of each section header, in load
// command order, numbered from 1 as symbols number them; named
// "SEGMENT,section". Zero-fill sections (S_ZEROFILL, S_GB_ZEROFILL,
// S_THREAD_LOCAL_ZEROFILL) hold no bytes in the file: size 0. Load
// commands this reader does not know (obsolete ones too) are stepped over
// by their size, as the loader does.
//
// Used bytes besides the sections' data: the Mach-O header and load
// commands, every segment's file range, the relocations of each section,
// the symbol and string tables, the dynamic symbol tables, the dyld
// information and every link-edit blob (code signature, function starts,
// data in code, chained fixups, export trie, ...). In a fat file also the
// fat header with its table of slices and every slice's whole range.
//
// Bounds: at most kMaxLoadCommands load commands in kMaxLoadCommandBytes
// bytes (a file that declares more is refused with its count), 255
// sections (what symbols can number) and 255 notes.
#include <algorithm>
#include <cstring>

#include "formats/llvm_layouts.h"

namespace skorvan {
namespace {

constexpr std::uint32_t kSegment = 0x1, kSymtab = 0x2, kDysymtab = 0xB, kSegment64 = 0x19;
constexpr std::uint32_t kDyldInfo = 0x22, kDyldInfoOnly = 0x80000022, kNote = 0x31;
constexpr std::uint32_t kLinkeditCommands[] = {
    0x1D,        // LC_CODE_SIGNATURE
    0x1E,        // LC_SEGMENT_SPLIT_INFO
    0x26,        // LC_FUNCTION_STARTS
    0x29,        // LC_DATA_IN_CODE
    0x2B,        // LC_DYLIB_CODE_SIGN_DRS
    0x2E,        // LC_LINKER_OPTIMIZATION_HINT
    0x80000033,  // LC_DYLD_EXPORTS_TRIE
    0x80000034,  // LC_DYLD_CHAINED_FIXUPS
};

constexpr std::uint64_t kRelocationSize = 8;
constexpr std::uint64_t kMaxSections = 255;  // symbols number sections with one byte
constexpr std::uint64_t kMaxNotes = 255;
constexpr std::uint32_t kMaxSlices = 42;

bool IsZeroFill(std::uint32_t flags) {
  const std::uint32_t type = flags & 0xFF;
  return type == 0x1 || type == 0xC || type == 0x12;  // S_ZEROFILL, S_GB_ZEROFILL, S_THREAD_LOCAL_ZEROFILL
}

std::string FixedName(std::span<const std::uint8_t> bytes, std::size_t at) {
  const char* text = reinterpret_cast<const char*>(bytes.data() + at);
  return std::string(text, ::strnlen(text, 16));
}

// Appends the sections and used bytes of the Mach-O object that starts
// `base` bytes into the file and ends at `limit`.
class MachOWalker {
 public:
  MachOWalker(HeaderSource& source, std::uint64_t base, std::uint64_t limit,
              std::optional<std::size_t> slice, FileLayout& layout)
      : source_(source), base_(base), limit_(limit), slice_(slice), layout_(layout),
        container_(slice ? "slice" : "file") {}

  void Walk() {
    const std::vector<std::uint8_t> magic = Read("Mach-O header", 0, 4);
    const std::uint32_t word = Be32(magic, 0);
    if (word != 0xFEEDFACE && word != 0xFEEDFACF && word != 0xCEFAEDFE && word != 0xCFFAEDFE) {
      throw LayoutError{"Mach-O header at " + Hex(base_) +
                        ": expected the magic FEEDFACE or FEEDFACF (either byte order)"};
    }
    big_ = word == 0xFEEDFACE || word == 0xFEEDFACF;
    is64_ = word == 0xFEEDFACF || word == 0xCFFAEDFE;
    const std::uint64_t header_size = is64_ ? 32 : 28;
    const std::vector<std::uint8_t> header = Read("Mach-O header", 0, header_size);
    const std::uint32_t ncmds = U32(header, 16);
    const std::uint32_t sizeofcmds = U32(header, 20);
    if (ncmds > kMaxLoadCommands) {
      throw LayoutError{"Mach-O header at " + Hex(base_) + " declares " + std::to_string(ncmds) +
                        " load commands; at most " + std::to_string(kMaxLoadCommands) +
                        " are read"};
    }
    if (sizeofcmds > kMaxLoadCommandBytes) {
      throw LayoutError{"Mach-O header at " + Hex(base_) + " declares " + Hex(sizeofcmds) +
                        " bytes of load commands; at most " + Hex(kMaxLoadCommandBytes) +
                        " are read"};
    }
    Use(0, header_size + sizeofcmds);
    const std::vector<std::uint8_t> commands = Read("load commands", header_size, sizeofcmds);
    std::uint64_t at = 0;
    std::uint64_t sections = 0, notes = 0;
    for (std::uint32_t i = 0; i < ncmds; ++i) {
      const std::string what = "load command " + std::to_string(i) + " at " +
                               Hex(base_ + header_size + at);
      if (sizeofcmds - at < 8) {
        throw LayoutError{what + " needs 0x8 bytes; the load commands (sizeofcmds " +
                          Hex(sizeofcmds) + ") end first"};
      }
      const std::span<const std::uint8_t> rest = std::span(commands).subspan(static_cast<std::size_t>(at));
      const std::uint32_t cmd = U32(rest, 0), cmdsize = U32(rest, 4);
      if (cmdsize < 8 || cmdsize > sizeofcmds - at) {
        throw LayoutError{what + ": cmdsize " + Hex(cmdsize) + ", expected 0x8 to " +
                          Hex(sizeofcmds - at) + " (the rest of sizeofcmds)"};
      }
      const std::span<const std::uint8_t> command = rest.first(cmdsize);
      const auto need = [&](std::uint64_t bytes) {
        if (cmdsize < bytes) {
          throw LayoutError{what + ": cmdsize " + Hex(cmdsize) + ", expected at least " + Hex(bytes) +
                            " for command " + Hex(cmd)};
        }
      };
      if (cmd == kSegment || cmd == kSegment64) {
        const bool wide = cmd == kSegment64;
        const std::uint64_t fixed = wide ? 72 : 56, entry = wide ? 80 : 68;
        need(fixed);
        const std::uint32_t nsects = U32(command, wide ? 64 : 48);
        sections += nsects;
        if (sections > kMaxSections) {
          throw LayoutError{what + ": the segment commands declare " + std::to_string(sections) +
                            " sections so far, more than the 255 that a Mach-O file can number"};
        }
        need(fixed + entry * nsects);
        if (wide) {
          Use(U64(command, 40), U64(command, 48));
        } else {
          Use(U32(command, 32), U32(command, 36));
        }
        for (std::uint32_t s = 0; s < nsects; ++s) {
          const std::span<const std::uint8_t> h = command.subspan(static_cast<std::size_t>(fixed + entry * s), entry);
          const std::size_t tail = wide ? 48 : 40;  // offset, align, reloff, nreloc, flags
          const std::uint64_t size_field = wide ? U64(h, 40) : U32(h, 36);
          AddSection(FixedName(h, 16), FixedName(h, 0), U32(h, tail), size_field, U32(h, tail + 16),
                     U32(h, tail + 8), U32(h, tail + 12));
        }
      } else if (cmd == kSymtab) {
        need(24);
        Use(U32(command, 8), std::uint64_t{U32(command, 12)} * (is64_ ? 16 : 12));
        Use(U32(command, 16), U32(command, 20));
      } else if (cmd == kDysymtab) {
        need(80);
        Use(U32(command, 32), std::uint64_t{U32(command, 36)} * 8);
        Use(U32(command, 40), std::uint64_t{U32(command, 44)} * (is64_ ? 56 : 52));
        Use(U32(command, 48), std::uint64_t{U32(command, 52)} * 4);
        Use(U32(command, 56), std::uint64_t{U32(command, 60)} * 4);
        Use(U32(command, 64), std::uint64_t{U32(command, 68)} * kRelocationSize);
        Use(U32(command, 72), std::uint64_t{U32(command, 76)} * kRelocationSize);
      } else if (cmd == kDyldInfo || cmd == kDyldInfoOnly) {
        need(48);
        for (std::size_t field = 8; field < 48; field += 8) {
          Use(U32(command, field), U32(command, field + 4));
        }
      } else if (std::find(std::begin(kLinkeditCommands), std::end(kLinkeditCommands), cmd) !=
                 std::end(kLinkeditCommands)) {
        need(16);
        Use(U32(command, 8), U32(command, 12));
      } else if (cmd == kNote) {
        if (++notes > kMaxNotes) {
          throw LayoutError{what + ": more than " + std::to_string(kMaxNotes) +
                            " notes (LC_NOTE)"};
        }
      }
      at += cmdsize;
    }
  }

 private:
  std::vector<std::uint8_t> Read(const std::string& what, std::uint64_t offset, std::uint64_t count) {
    return source_.Read(what, base_ + offset, count, limit_, container_);
  }
  std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) const {
    return big_ ? Be32(b, at) : Le32(b, at);
  }
  std::uint64_t U64(std::span<const std::uint8_t> b, std::size_t at) const {
    return big_ ? Be64(b, at) : Le64(b, at);
  }

  void Use(std::uint64_t offset, std::uint64_t size) {
    if (size > 0) layout_.used.push_back(Absolute(offset, size));
  }

  SectionExtent Absolute(std::uint64_t offset, std::uint64_t size) const {
    const std::uint64_t room = ~std::uint64_t{0} - base_;
    return {offset > room ? ~std::uint64_t{0} : base_ + offset, size};
  }

  void AddSection(const std::string& segment, const std::string& section, std::uint32_t offset,
                  std::uint64_t size, std::uint32_t flags, std::uint32_t reloff,
                  std::uint32_t nreloc) {
    LaidOutSection laid;
    laid.index = ++index_;
    laid.name = segment + "," + section;
    laid.recorded = Absolute(offset, IsZeroFill(flags) ? 0 : size);
    laid.limit = limit_;
    laid.slice = slice_;
    layout_.sections.push_back(std::move(laid));
    Use(reloff, std::uint64_t{nreloc} * kRelocationSize);
  }

  HeaderSource& source_;
  std::uint64_t base_;
  std::uint64_t limit_;
  std::optional<std::size_t> slice_;
  FileLayout& layout_;
  const char* container_;
  bool big_ = false, is64_ = false;
  std::size_t index_ = 0;
};

}  // namespace

FileLayout ReadMachOLayout(HeaderSource& source) {
  FileLayout layout;
  layout.format = BinaryFormat::kMachO;
  layout.file_size = source.size();
  try {
    MachOWalker(source, 0, layout.file_size, std::nullopt, layout).Walk();
  } catch (const LayoutError& error) {
    layout.error = error.message;
  }
  return layout;
}

FileLayout ReadFatMachOLayout(HeaderSource& source) {
  FileLayout layout;
  layout.format = BinaryFormat::kMachOFat;
  const std::uint64_t size = layout.file_size = source.size();
  try {
    const std::vector<std::uint8_t> header = source.Read("fat header", 0, 8);
    const bool wide = Be32(header, 0) == 0xCAFEBABF;
    const std::uint32_t count = Be32(header, 4);
    if (count > kMaxSlices) {
      throw LayoutError{"fat header at 0x0 declares " + std::to_string(count) +
                        " slices, more than " + std::to_string(kMaxSlices)};
    }
    const std::uint64_t entry = wide ? 32 : 20;
    const std::vector<std::uint8_t> table = source.Read("fat slice table", 8, entry * count);
    layout.used.push_back({0, 8 + entry * count});
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::span<const std::uint8_t> e = std::span(table).subspan(static_cast<std::size_t>(entry * i), entry);
      LaidOutSlice slice;
      slice.arch = MachOArchName(Be32(e, 0), Be32(e, 4));
      slice.recorded = wide ? SectionExtent{Be64(e, 8), Be64(e, 16)}
                            : SectionExtent{Be32(e, 8), Be32(e, 12)};
      slice.limit = size;
      const SectionExtent held = CutToLimit(slice.recorded, size);
      layout.used.push_back(held);
      const std::size_t index = layout.slices.size();
      try {
        const std::string what = "slice " + std::to_string(i) + " (" + slice.arch + ")";
        HeaderSource::Need(what, slice.recorded.offset, slice.recorded.size, size);
        if (slice.recorded.offset < 8 + entry * count) {
          throw LayoutError{what + " at " + Hex(slice.recorded.offset) +
                            ": expected an offset past the fat slice table, which ends at " +
                            Hex(8 + entry * count)};
        }
        MachOWalker(source, held.offset, ExtentEnd(held), index, layout).Walk();
      } catch (const LayoutError& error) {
        slice.error = error.message;
      }
      layout.slices.push_back(std::move(slice));
    }
  } catch (const LayoutError& error) {
    layout.error = error.message;
  }
  return layout;
}

}  // namespace skorvan
