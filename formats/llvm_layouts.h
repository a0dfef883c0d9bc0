// SPDX-License-Identifier: Apache-2.0
// The PE and Mach-O layout readers, and the object library's check of
// what they read. Private to formats/: nothing outside sees an LLVM type.
//
// Each reader reads the header structures of its format through a
// HeaderSource (bounded copies of byte ranges, never a mapping of the
// file) and returns the layout that they record, with every offset and
// size taken from the raw structures. A structure that cannot be read
// ends the reading with the layout's `error` (what was listed before it
// stays). Nothing here reads section contents: the measurement reads them
// through InputFile.
//
// Afterwards LLVM's object library opens a private image of the same
// header bytes (formats/header_image.h); where it refuses a file whose
// sections were listed, its reason becomes a warning, with the file offset
// of the structure it names where the readers know it.
#ifndef SKORVAN_FORMATS_LLVM_LAYOUTS_H_
#define SKORVAN_FORMATS_LLVM_LAYOUTS_H_

#include <cstdint>
#include <span>
#include <string>

#include "formats/header_source.h"
#include "formats/object_layout.h"

namespace skorvan {

// Load commands of one Mach-O object, at most: a file that declares more
// is refused with its count. Real files have a few dozen to a few hundred.
inline constexpr std::uint32_t kMaxLoadCommands = 65536;
// Bytes of load commands (sizeofcmds) of one Mach-O object, at most.
inline constexpr std::uint32_t kMaxLoadCommandBytes = 4u << 20;

FileLayout ReadPeLayout(HeaderSource& source);
FileLayout ReadMachOLayout(HeaderSource& source);
FileLayout ReadFatMachOLayout(HeaderSource& source);

// The architecture name of a Mach-O CPU type and subtype ("x86_64",
// "arm64", ...), or "cputype N subtype M" for one the library does not
// name.
std::string MachOArchName(std::uint32_t cpu_type, std::uint32_t cpu_subtype);

// Opens `image` (the file's header image, as long as the file) with the
// object library, as the format of `layout` says, and adds what it refuses
// to layout.warnings. Nothing is added for a layout with an error.
void CheckWithObjectLibrary(std::span<const std::uint8_t> image, FileLayout& layout);

}  // namespace skorvan

#endif  // SKORVAN_FORMATS_LLVM_LAYOUTS_H_
