// Lists the sections of an ELF file through libelf.
//
// ElfReader owns one libelf descriptor and the file descriptor it reads
// from; ElfSection is a handle on one entry of the section header table,
// valid while its reader lives. Both are small RAII wrappers: nothing here
// prints, throws or reads section contents.
//
// ELF32 and ELF64 files of either byte order are read; offsets and sizes
// come back as the section header's values in host order, exactly.
//
// Hostile input: libelf reads the file with pread (ELF_C_READ), never
// through a mapping, so a file that is cut short or changed while it is read
// cannot fault the process. It reads the section header table from the file
// itself and takes a table that does not fit inside the file for no table at
// all, so the memory it uses is bounded by the file's size, never by a count
// or size recorded in the file. A section-name table that is stored
// compressed is not inflated (its recorded inflated size would decide the
// allocation): such files list their sections with empty names. Looking up
// a name costs no more than the name's length, whatever the table holds.
#ifndef SKORVAN_ELF_ELF_READER_H_
#define SKORVAN_ELF_ELF_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct Elf;
struct Elf_Scn;

namespace skorvan {

// A section's place in its file, as its header records it. Either value may
// point past the end of the file.
struct SectionExtent {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;

  friend bool operator==(const SectionExtent&, const SectionExtent&) = default;
};

class ElfReader;

class ElfSection {
 public:
  std::size_t index() const { return index_; }

  // The section's name from the section-name string table. Empty when the
  // section has none (as section 0 has) and on every failure: no string
  // table, an index out of range, a name offset past the table's end, a
  // name without its terminating NUL inside the table.
  std::string Name() const;

  // The section header's file offset and size.
  SectionExtent Extent() const;

  // The section header's type (sh_type, SHT_PROGBITS = 1 ...); 0 when the
  // header cannot be read.
  std::uint32_t Type() const;

 private:
  friend class ElfReader;
  ElfSection(const ElfReader& reader, Elf_Scn* section, std::size_t index)
      : reader_(&reader), section_(section), index_(index) {}

  const ElfReader* reader_;
  Elf_Scn* section_;
  std::size_t index_;
};

class ElfReader {
 public:
  // An empty reader: it lists no sections until Load succeeds.
  ElfReader();
  ~ElfReader();
  ElfReader(const ElfReader&) = delete;
  ElfReader& operator=(const ElfReader&) = delete;

  // Opens `path` and reads its ELF header and whole section header table.
  // Returns false, and the reader lists no sections, when the file cannot be
  // opened, is not an ELF file of a class and byte order that libelf reads
  // (the four magic bytes out of order, a header cut short), or its section
  // header table cannot be read whole. A reader loads one file only.
  bool Load(const std::string& path);

  // Entries of the section header table, the null section at index 0
  // included; files with 0xff00 sections or more store the count in
  // section 0 and are counted in full. 0 when nothing is loaded.
  std::size_t SectionCount() const { return section_count_; }

  // 32 or 64 for an ELF file that libelf opened, else 0.
  int ElfClass() const;
  // The byte order of an opened ELF file; nullopt when none is opened or
  // its header names neither order.
  std::optional<bool> BigEndian() const;

  // Section `index`, or nullopt for an index not below SectionCount().
  std::optional<ElfSection> Section(std::size_t index) const;

 private:
  friend class ElfSection;
  struct ElfEnd {
    void operator()(Elf* elf) const;
  };

  int fd_ = -1;
  std::unique_ptr<Elf, ElfEnd> elf_;
  std::size_t section_count_ = 0;
  // The section-name string table as libelf read it, when there is a
  // usable one; names_end_ is one past its last NUL (0: no NUL at all).
  const char* names_ = nullptr;
  std::size_t names_end_ = 0;
};

}  // namespace skorvan

#endif  // SKORVAN_ELF_ELF_READER_H_
