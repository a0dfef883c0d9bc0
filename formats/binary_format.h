// Which executable format a file is, told by its first bytes. No I/O here.
//
//   ELF        7F 45 4C 46 ("\x7fELF"), in that order
//   PE         "MZ": PE32 and PE32+ images behind a DOS header; a file that
//              starts "MZ" and has no valid PE header is a PE file that
//              cannot be read (its reader says why)
//   COFF       an object file whose first two bytes name a machine that
//              COFF objects are made for (i386, x86-64, ARM, ARM64, ...),
//              and big-object COFF files; listed as PE
//   Mach-O     FEEDFACE / FEEDFACF in either byte order (32- and 64-bit)
//   fat        CAFEBABE followed by a slice count below 43, or CAFEBABF
//              (64-bit fat header). Java class files share CAFEBABE and
//              follow it with their version (45 and up), so a fat header
//              that claims 43 slices or more is taken for one of them.
#ifndef SKORVAN_FORMATS_BINARY_FORMAT_H_
#define SKORVAN_FORMATS_BINARY_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace skorvan {

enum class BinaryFormat { kNone, kElf, kPe, kMachO, kMachOFat };

// How many first bytes DetectBinaryFormat looks at, at most.
inline constexpr std::size_t kFormatMagicBytes = 64;

// The format of a file that starts with `first_bytes` (the whole file when
// it is shorter than kFormatMagicBytes).
BinaryFormat DetectBinaryFormat(std::span<const std::uint8_t> first_bytes);

// "elf", "pe", "macho", "macho-fat"; "" for kNone.
std::string_view BinaryFormatName(BinaryFormat format);

// The name in messages: "ELF", "PE", "Mach-O"; "" for kNone.
std::string_view BinaryFormatTitle(BinaryFormat format);

}  // namespace skorvan

#endif  // SKORVAN_FORMATS_BINARY_FORMAT_H_
