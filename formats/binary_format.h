// SPDX-License-Identifier: Apache-2.0
// Which executable format a file is, by the rules its loader applies. No
// I/O here: the bytes come through a callback.
//
//   ELF        7F 45 4C 46 ("\x7fELF"), in that order
//   PE         "MZ" and a DOS header whose e_lfanew (at 0x3C) points at the
//              signature "PE\0\0" inside the file: PE32 and PE32+ images.
//              An "MZ" file without it (a DOS program, or any file that
//              happens to start so) is no PE file.
//   COFF       an object file whose header is plausible: a machine type
//              that COFF objects are made for (i386, x86-64, ARM, ARM64,
//              ...), its section table and its symbol table inside the
//              file. Machine 0 only with the header 00 00 FF FF of import
//              libraries and anonymous (big) objects. Listed as PE.
//   Mach-O     FEEDFACE / FEEDFACF in either byte order (32- and 64-bit)
//   fat        CAFEBABE followed by a slice count below 43, or CAFEBABF
//              (64-bit fat header). Java class files share CAFEBABE and
//              follow it with their version (45 and up), so a fat header
//              that claims 43 slices or more is taken for one of them.
// Anything else is kNone: zero-filled files, disc and file-system images,
// media files and archives whose first two bytes happen to be 0.
#ifndef SKORVAN_FORMATS_BINARY_FORMAT_H_
#define SKORVAN_FORMATS_BINARY_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace skorvan {

enum class BinaryFormat { kNone, kElf, kPe, kMachO, kMachOFat };

// How many first bytes DetectBinaryFormat looks at before it follows
// e_lfanew, at most.
inline constexpr std::size_t kFormatMagicBytes = 64;

// Copies the file's bytes at `offset` into `buffer`; returns how many
// (fewer only where the file ends).
using FormatReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> buffer)>;

// The format of a file of `file_size` bytes that `read` reads.
BinaryFormat DetectBinaryFormat(std::uint64_t file_size, const FormatReadAt& read);

// The format of a file whose bytes are all of `file`.
BinaryFormat DetectBinaryFormat(std::span<const std::uint8_t> file);

// True for the machine types of the COFF headers of objects and images.
bool IsKnownCoffMachine(std::uint16_t machine);

// "elf", "pe", "macho", "macho-fat"; "" for kNone.
std::string_view BinaryFormatName(BinaryFormat format);

// The name in messages: "ELF", "PE", "Mach-O"; "" for kNone.
std::string_view BinaryFormatTitle(BinaryFormat format);

}  // namespace skorvan

#endif  // SKORVAN_FORMATS_BINARY_FORMAT_H_
