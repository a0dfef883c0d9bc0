// SPDX-License-Identifier: Apache-2.0
// The ELF command: the figures of every section of an ELF file.
//
// MeasureElf computes, and hands each section's result to a sink as soon as
// it is measured, so that a file of a million sections takes no more memory
// than one. ElfConsoleSink is the console renderer (one block per section);
// elf/elf_json.h has the JSON one.
#ifndef SKORVAN_ELF_ELF_COMMAND_H_
#define SKORVAN_ELF_ELF_COMMAND_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_histogram.h"
#include "core/figures.h"
#include "elf/elf_reader.h"
#include "io/section_counter.h"
#include "io/console.h"
#include "io/file_source.h"

namespace skorvan {

// The ELF test on the first bytes of a file: true when the first four are
// the values 7F 45 4C 46, each once, in any order ("FLE\x7f" passes too).
// Fewer than four bytes fail.
bool HasElfMagic(std::span<const std::uint8_t> first_bytes);

// Reads up to four bytes from the start of `file` and applies HasElfMagic.
bool IsElfFile(InputFile& file);

// What the file is, known before its sections are measured.
struct ElfFileResult {
  std::string path;
  bool is_elf = false;        // passed the ELF test
  int elf_class = 0;          // 32, 64, or 0 when the file could not be read as ELF
  std::optional<bool> big_endian;
  std::size_t section_count = 0;  // entries of the table, section 0 included
};

// One section: the bytes the file holds in [offset, offset + size), the
// entropy taken over the recorded size (the console's figure); the other
// figures over the bytes present. No sequence figures.
struct ElfSectionResult {
  std::size_t index = 0;
  std::string name;
  std::uint32_t type = 0;
  SectionExtent extent;
  std::uint64_t bytes_in_file = 0;
  ByteHistogram histogram;
  ByteFigures figures;
};

// The readelf name of a section type ("PROGBITS", "NOBITS", "GNU_HASH"),
// or "0x" and eight hex digits for a type without one.
std::string SectionTypeName(std::uint32_t type);

class ElfSink {
 public:
  virtual ~ElfSink() = default;
  // Once, first.
  virtual void File(const ElfFileResult& file) = 0;
  // For every section from index 1 on, in order.
  virtual void Section(const ElfSectionResult& section) = 0;
  // Whether Section() reads `figures`; a sink that does not is spared their
  // computation (it has the histogram).
  virtual bool NeedsFigures() const { return true; }
  // Once, after the last section.
  virtual void End() {}
};

// The -elf command's computation. A file that cannot be opened, or a read
// of it that fails anywhere (headers, names, contents), throws
// Failure{kCannotOpen or kReadError, with the errno}; a failure in the headers comes
// before the sink hears anything. Otherwise the sink gets File, then (for a
// file that passes the ELF test and reads as ELF) every section from index
// 1 on, then End. A file that passes the test but cannot be read as ELF
// (magic out of order, header cut short, a section header table that does
// not fit in the file, an input that cannot seek) lists no sections.
void MeasureElf(const std::string& path, ElfSink& sink);

// The console blocks: "      - <path> is not an ELF file." and the
// separator for a file that fails the test; otherwise for each section the
// heading "      [<index>] <name>" (the name with its control bytes
// escaped, see EscapeControlBytes), its offset and size, then the entropy,
// redundancy and standard deviation. (JSON carries names as they are: its
// string escapes already show every control byte.)
class ElfConsoleSink : public ElfSink {
 public:
  explicit ElfConsoleSink(Console& console) : console_(console) {}
  void File(const ElfFileResult& file) override;
  void Section(const ElfSectionResult& section) override;
  bool NeedsFigures() const override { return false; }

 private:
  Console& console_;
};

// MeasureElf into an ElfConsoleSink.
void ElfCommand(Console& console, const std::string& path);

}  // namespace skorvan

#endif  // SKORVAN_ELF_ELF_COMMAND_H_
