// SPDX-License-Identifier: Apache-2.0
#include "formats/binary_format.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace skorvan {
namespace {

// Reads the four bytes at `bytes` as one word, most significant byte first; the caller makes sure
// all four exist.
std::uint32_t BigEndian32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}
// Reads the four bytes at `bytes` as one word, least significant byte first.
std::uint32_t Little32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}
// Same as Little32 but for two bytes; `bytes[1] << 8` is computed as int, then narrowed, so no
// high bits are lost.
std::uint16_t Little16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

constexpr std::uint64_t kCoffHeaderSize = 20;
constexpr std::uint64_t kCoffSectionHeaderSize = 40;
constexpr std::uint64_t kCoffSymbolSize = 18;

// A COFF object's file header (20 bytes at `head`) that a linker would
// take: a known machine, the section table and the symbol table inside
// the file.
bool IsPlausibleCoffObject(const std::uint8_t* head, std::uint64_t file_size) {
  const std::uint16_t machine = Little16(head);
  // The pair machine 0 and section count 0xFFFF is the import-library / anonymous-object
  // signature; it is accepted without any of the bounds checks below.
  if (machine == 0) return Little16(head + 2) == 0xFFFF;  // import library or anonymous object
  if (!IsKnownCoffMachine(machine)) return false;
  // COFF file header fields by offset: section count at 2, symbol table pointer at 8, symbol count
  // at 12, optional header size at 16. Example: 3 sections and no optional header end at 20 + 0 +
  // 120 = 140.
  const std::uint64_t table_end =
      kCoffHeaderSize + Little16(head + 16) + kCoffSectionHeaderSize * Little16(head + 2);
  if (table_end > file_size) return false;
  const std::uint64_t symbols = Little32(head + 8);
  // Both factors are 32-bit values held in 64 bits, so this sum cannot wrap.
  const std::uint64_t symbols_end = symbols + kCoffSymbolSize * Little32(head + 12);
  // A zero symbol pointer means no symbol table, so the count is not checked.
  return symbols == 0 || symbols_end <= file_size;
}

}  // namespace

bool IsKnownCoffMachine(std::uint16_t machine) {
  static constexpr std::uint16_t kMachines[] = {
      0x014c,  // i386
      0x0162, 0x0166, 0x0168, 0x0169,  // MIPS R3000, R4000, R10000, WCE v2
      0x0184, 0x0284,  // Alpha, Alpha64
      0x01a2, 0x01a3, 0x01a4, 0x01a6, 0x01a8,  // SH3, SH3DSP, SH3E, SH4, SH5
      0x01c0, 0x01c2, 0x01c4,  // ARM, Thumb, ARMv7 (Thumb-2)
      0x01d3,  // AM33
      0x01f0, 0x01f1,  // PowerPC, PowerPC with FPU
      0x0200,  // IA-64
      0x0266, 0x0366, 0x0466,  // MIPS16, MIPS with FPU, MIPS16 with FPU
      0x0520,  // TriCore
      0x0cef, 0x0ebc, 0xc0ee,  // CEF, EFI byte code, CEE
      0x5032, 0x5064, 0x5128,  // RISC-V 32, 64, 128
      0x6232, 0x6264,  // LoongArch 32, 64
      0x8664,  // x86-64
      0x9041,  // M32R
      0xa641, 0xa64e, 0xaa64,  // ARM64EC, ARM64X, ARM64
  };
  // A linear search is enough for a table of this size; the order of the entries does not matter.
  return std::find(std::begin(kMachines), std::end(kMachines), machine) != std::end(kMachines);
}

BinaryFormat DetectBinaryFormat(std::uint64_t file_size, const FormatReadAt& read) {
  std::array<std::uint8_t, kFormatMagicBytes> head{};
  // `got` may be below 64 for short files; every test below first checks that the bytes it reads
  // were read.
  const std::size_t got = read(0, head);
  const std::uint8_t* b = head.data();
  if (got >= 2 && b[0] == 'M' && b[1] == 'Z') {
    // Any file that starts with "MZ" returns from this branch and never reaches the COFF test. One
    // shorter than 64 bytes has no e_lfanew, so it is kNone.
    if (got < kFormatMagicBytes) return BinaryFormat::kNone;
    const std::uint64_t lfanew = Little32(b + 0x3C);
    std::array<std::uint8_t, 4> signature{};
    // e_lfanew is a 32-bit value, so adding 4 cannot wrap. A signature past the end, or a short
    // read, gives kNone.
    if (lfanew + signature.size() > file_size || read(lfanew, signature) != signature.size()) {
      return BinaryFormat::kNone;
    }
    return std::memcmp(signature.data(), "PE\0\0", 4) == 0 ? BinaryFormat::kPe
                                                           : BinaryFormat::kNone;
  }
  if (got >= 4) {
    const std::uint32_t magic = BigEndian32(b);
    if (magic == 0x7F454C46) return BinaryFormat::kElf;
    if (magic == 0xFEEDFACE || magic == 0xFEEDFACF || magic == 0xCEFAEDFE ||
        magic == 0xCFFAEDFE) {
      return BinaryFormat::kMachO;
    }
    if (magic == 0xCAFEBABF) return BinaryFormat::kMachOFat;
    if (magic == 0xCAFEBABE) {
      // Example: CAFEBABE followed by the word 2 gives kMachOFat; followed by 52 it gives kNone.
      // Fewer than 8 bytes also gives kNone.
      return got >= 8 && BigEndian32(b + 4) < 43 ? BinaryFormat::kMachOFat : BinaryFormat::kNone;
    }
  }
  // Reached only by files with none of the magics above that hold at least a full 20-byte COFF
  // header.
  if (got >= kCoffHeaderSize && IsPlausibleCoffObject(b, file_size)) return BinaryFormat::kPe;
  return BinaryFormat::kNone;
}

BinaryFormat DetectBinaryFormat(std::span<const std::uint8_t> file) {
  // The lambda captures the span by value; the caller's bytes must stay alive for the call.
  return DetectBinaryFormat(file.size(), [file](std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (offset >= file.size()) return std::size_t{0};
    // Copies only what the span holds past `offset`. Example: with 100 bytes, a 4-byte read at 98
    // returns 2.
    const std::size_t n = std::min<std::uint64_t>(buffer.size(), file.size() - offset);
    if (n > 0) std::memcpy(buffer.data(), file.data() + offset, n);
    return n;
  });
}

std::string_view BinaryFormatName(BinaryFormat format) {
  switch (format) {
    case BinaryFormat::kNone: return "";
    case BinaryFormat::kElf: return "elf";
    case BinaryFormat::kPe: return "pe";
    case BinaryFormat::kMachO: return "macho";
    case BinaryFormat::kMachOFat: return "macho-fat";
  }
  // Reached only for a value that is none of the enumerators.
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
