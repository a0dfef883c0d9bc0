// SPDX-License-Identifier: Apache-2.0
// Where the sections of one executable file lie, as its headers record it:
// what a format reader hands to the measurement. No I/O here.
//
// Every offset is from the start of the file (a fat file's slice offset is
// already added). A section's `limit` is where its container ends: the end
// of the file, or of its slice in a fat file; a recorded range that runs
// past it is cut there (see CutToLimit).
#ifndef SKORVAN_FORMATS_OBJECT_LAYOUT_H_
#define SKORVAN_FORMATS_OBJECT_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "elf/elf_reader.h"
#include "formats/binary_format.h"
#include "io/file_source.h"

namespace skorvan {

struct LaidOutSection {
  std::size_t index = 0;
  std::string name;  // bytes as the file holds them
  SectionExtent recorded;  // absolute offset, recorded size (0 for zero fill)
  std::uint64_t limit = 0;
  std::optional<std::size_t> slice;  // fat files: index into FileLayout::slices
};

struct LaidOutSlice {
  std::string arch;  // "x86_64", "arm64", "i386", ... as LLVM names the CPU type
  SectionExtent recorded;  // as the fat header records it
  std::uint64_t limit = 0;  // end of the file
  std::optional<std::string> error;  // the reader's reason when the slice cannot be read
};

struct FileLayout {
  BinaryFormat format = BinaryFormat::kNone;
  std::uint64_t file_size = 0;
  std::vector<LaidOutSlice> slices;
  std::vector<LaidOutSection> sections;  // in table order (fat: slice by slice)
  // Header structures and other bytes that the file uses besides the
  // sections' data (the overlay starts after the last of them).
  std::vector<SectionExtent> used;
  // The reader's reason when the file cannot be read whole as its format.
  std::optional<std::string> error;
  // What a stricter reader refuses in a file whose sections were listed
  // (formats/llvm_layouts.h): one line each, naming the structure, its
  // file offset and what was expected.
  std::vector<std::string> warnings;
};

// The part of [offset, offset + size) that lies below `limit` (no overflow,
// whatever the values): size 0 when offset >= limit.
SectionExtent CutToLimit(const SectionExtent& recorded, std::uint64_t limit);

// Reads the layout of `file`, of `format` (not kNone), whose size was found
// to be `file_size`. ELF files go through the ELF reader, PE and Mach-O
// files through the readers of formats/llvm_layouts.h; all read the headers
// with pread through `file`, none maps it. A read that fails, or a file
// that now holds fewer bytes than `file_size` where a header lies (cut
// short while it is read), throws Failure{kReadError}; a file
// that its reader refuses comes back with `error` set and what could be
// listed.
FileLayout ReadFileLayout(InputFile& file, BinaryFormat format, std::uint64_t file_size);

// The layout of a PE or Mach-O file (not ELF, not kNone) whose bytes are
// `bytes`: what ReadFileLayout does with a file's bytes.
FileLayout ReadLayoutFromBytes(std::span<const std::uint8_t> bytes, BinaryFormat format);

// One past the last byte of an extent, saturating at 2^64 - 1.
std::uint64_t ExtentEnd(const SectionExtent& extent);

}  // namespace skorvan

#endif  // SKORVAN_FORMATS_OBJECT_LAYOUT_H_
