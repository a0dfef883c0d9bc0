// SPDX-License-Identifier: Apache-2.0
// Lists the sections of an ELF file: their extents and their names.
//
// Every byte is read through the program's file reader (InputFile), so a
// failed read ends the command as an unreadable input (Failure
// kCannotOpen), never as a file with fewer sections or empty names.
// libelf translates the ELF header and the section headers from the file's
// class and byte order; ELF32 and ELF64 files of either byte order are read,
// and offsets and sizes come back as the headers' values, exactly.
//
// What is read as ELF: the four magic bytes in order, a known class, byte
// order and version, and a header that the file holds whole. The section
// count is e_shnum, or for files with 0xff00 sections or more the size
// field of section 0; a section header table that does not fit inside the
// file counts as no table at all, so the memory used is bounded by the
// file's size, never by a count recorded in it.
//
// Memory: 24 bytes a section (offset, size, name offset, type) plus fixed-size
// buffers; the header table is read in blocks and names are read when asked
// for, never the whole name table at once.
//
// Names: the section-name table is the section e_shstrndx (or, when that is
// SHN_XINDEX, section 0's link) when it is a string table that is not
// stored compressed (its recorded inflated size would decide an allocation)
// and lies inside the file. A name is empty when there is no such table,
// its offset lies past the table's last NUL, or it has no terminating NUL
// inside the table: only for what the file itself holds, never because a
// read failed. Looking up a name costs no more than the name's length.
#ifndef SKORVAN_ELF_ELF_READER_H_
#define SKORVAN_ELF_ELF_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/file_source.h"
#include "io/section_counter.h"  // SectionExtent

namespace skorvan {

class ElfReader {
 public:
  // Reads the ELF header and the whole section header table of `file`,
  // which must outlive the reader. A file that is not ELF as described
  // above, or cannot seek, lists no sections. A read that fails, or that
  // ends before the end of a file that was found to hold the bytes (the
  // file changed meanwhile), throws Failure{kCannotOpen}.
  explicit ElfReader(InputFile& file);

  // Entries of the section header table, the null section at index 0
  // included.
  std::size_t SectionCount() const { return extents_.size(); }

  // The section headers' offsets and sizes, index 0 included.
  std::span<const SectionExtent> Extents() const { return extents_; }

  // The type (sh_type) of section `index` (below SectionCount()).
  std::uint32_t Type(std::size_t index) const { return types_[index]; }

  // 32 or 64 once the ELF header has been read, else 0; and its byte order.
  int ElfClass() const { return elf_class_; }
  std::optional<bool> BigEndian() const { return big_endian_; }

  // One past the last byte of the header tables: the ELF header, the
  // program header table and the section header table, as the ELF header
  // places them (saturating, not checked against the file). 0 when the
  // file is not read as ELF.
  std::uint64_t HeaderTablesEnd() const { return header_tables_end_; }

  // The name of section `index` (below SectionCount()), as its bytes stand
  // in the file (see above for when it is empty), or its first `max_bytes`
  // bytes when it is longer: `*cut` (when given) tells which. Reads through
  // the file, no more than the bytes returned (plus one window).
  std::string Name(std::size_t index, std::size_t max_bytes = SIZE_MAX, bool* cut = nullptr);

 private:
  void ReadHeaders(std::uint64_t file_size);
  void FindNameTableEnd(std::uint64_t table_offset, std::uint64_t table_size);
  // Reads exactly buffer.size() bytes at `offset`, which the file holds.
  void ReadExactly(std::uint64_t offset, std::span<std::uint8_t> buffer);

  InputFile& file_;
  std::vector<SectionExtent> extents_;
  std::vector<std::uint32_t> name_offsets_;
  std::vector<std::uint32_t> types_;
  int elf_class_ = 0;
  std::optional<bool> big_endian_;
  std::uint64_t header_tables_end_ = 0;
  // The name table starts at names_offset_; names_end_ is one past its
  // last NUL (0: no usable table).
  std::uint64_t names_offset_ = 0;
  std::uint64_t names_end_ = 0;
  // The part of the name table read last: window_size_ bytes from
  // window_start_ (relative to the table).
  std::vector<std::uint8_t> window_;
  std::uint64_t window_start_ = 0;
  std::size_t window_size_ = 0;
};

}  // namespace skorvan

#endif  // SKORVAN_ELF_ELF_READER_H_
