// SPDX-License-Identifier: Apache-2.0
#include "elf/elf_reader.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include "core/failure.h"

namespace skorvan {
namespace {

// Headers are read and translated this many at a time.
constexpr std::size_t kHeadersPerBlock = 1024;
// Name-table bytes read at a time.
constexpr std::size_t kNameWindow = std::size_t{64} << 10;

// The fields of the ELF header and of a section header that are used here,
// in host order, whatever the class.
struct FileHeader {
  std::uint64_t shoff = 0;
  std::uint32_t shnum = 0;
  std::uint32_t shstrndx = 0;
  std::uint64_t phoff = 0;
  std::uint32_t phnum = 0;
  std::uint32_t phentsize = 0;
};

// offset + count * size, saturating at 2^64 - 1.
std::uint64_t TableEnd(std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (size != 0 && count > kMax / size) return kMax;
  return count * size > kMax - offset ? kMax : offset + count * size;
}

struct SectionHeader {
  std::uint32_t name = 0, type = 0, link = 0;
  std::uint64_t flags = 0, offset = 0, size = 0;
};

// Translates `size` bytes of structures of `type` from the file's byte
// order `encoding` to the host's, with libelf. False when libelf refuses.
bool Translate(void* to, const void* from, std::size_t size, Elf_Type type, bool is64,
               unsigned encoding) {
  Elf_Data source{};
  source.d_buf = const_cast<void*>(from);
  source.d_type = type;
  source.d_size = size;
  source.d_version = EV_CURRENT;
  Elf_Data target = source;
  target.d_buf = to;
  return (is64 ? elf64_xlatetom(&target, &source, encoding)
               : elf32_xlatetom(&target, &source, encoding)) != nullptr;
}

template <typename Shdr>
SectionHeader Fields(const Shdr& header) {
  return {header.sh_name, header.sh_type, header.sh_link, header.sh_flags, header.sh_offset,
          header.sh_size};
}

// The section headers of one block, translated.
class HeaderBlock {
 public:
  HeaderBlock(bool is64, unsigned encoding) : is64_(is64), encoding_(encoding) {}

  std::size_t entry_size() const { return is64_ ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr); }

  // Translates the first `count` headers of `raw`.
  bool Translate(const std::uint8_t* raw, std::size_t count) {
    void* to = is64_ ? static_cast<void*>(wide_.data()) : static_cast<void*>(narrow_.data());
    return skorvan::Translate(to, raw, count * entry_size(), ELF_T_SHDR, is64_, encoding_);
  }
  SectionHeader operator[](std::size_t i) const {
    return is64_ ? Fields(wide_[i]) : Fields(narrow_[i]);
  }

 private:
  bool is64_;
  unsigned encoding_;
  std::array<Elf64_Shdr, kHeadersPerBlock> wide_{};
  std::array<Elf32_Shdr, kHeadersPerBlock> narrow_{};
};

}  // namespace

ElfReader::ElfReader(InputFile& file) : file_(file) {
  // Announces the ELF version this program understands; libelf translates
  // nothing before it is told. Repeating it is harmless.
  elf_version(EV_CURRENT);
  const std::optional<std::uint64_t> size = file.ProbeFileSize();
  if (file.seekable() && size) ReadHeaders(*size);
}

void ElfReader::ReadExactly(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  // The file held these bytes when it was measured: a read that ends early
  // means it changed underneath us, and what was read is not the file.
  if (file_.ReadInto(offset, buffer) != buffer.size()) {
    Fail(FailureKind::kReadError, file_.path(), 0, "it ended early: it changed while it was read");
  }
}

void ElfReader::ReadHeaders(std::uint64_t file_size) {
  std::array<std::uint8_t, sizeof(Elf64_Ehdr)> raw{};
  const std::size_t got = file_.ReadInto(0, raw);
  if (got < EI_NIDENT || std::memcmp(raw.data(), ELFMAG, SELFMAG) != 0) return;
  const unsigned char elf_class = raw[EI_CLASS], encoding = raw[EI_DATA];
  if ((elf_class != ELFCLASS32 && elf_class != ELFCLASS64) ||
      (encoding != ELFDATA2LSB && encoding != ELFDATA2MSB) || raw[EI_VERSION] != EV_CURRENT) {
    return;
  }
  const bool is64 = elf_class == ELFCLASS64;
  const std::size_t header_size = is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  if (got < header_size || file_size < header_size) return;
  elf_class_ = is64 ? 64 : 32;
  big_endian_ = encoding == ELFDATA2MSB;

  FileHeader header;
  if (is64) {
    Elf64_Ehdr ehdr;
    if (!Translate(&ehdr, raw.data(), sizeof ehdr, ELF_T_EHDR, true, encoding)) return;
    header = {ehdr.e_shoff, ehdr.e_shnum, ehdr.e_shstrndx, ehdr.e_phoff, ehdr.e_phnum,
              ehdr.e_phentsize};
  } else {
    Elf32_Ehdr ehdr;
    if (!Translate(&ehdr, raw.data(), sizeof ehdr, ELF_T_EHDR, false, encoding)) return;
    header = {ehdr.e_shoff, ehdr.e_shnum, ehdr.e_shstrndx, ehdr.e_phoff, ehdr.e_phnum,
              ehdr.e_phentsize};
  }

  HeaderBlock block(is64, encoding);
  const std::size_t entry = block.entry_size();
  std::vector<std::uint8_t> raw_block(kHeadersPerBlock * entry);

  // The count: e_shnum, or section 0's size when e_shnum is 0 and there is
  // a table (a count that needs more than 32 bits is refused).
  std::uint64_t count = header.shnum;
  if (count == 0 && header.shoff != 0) {
    if (header.shoff >= file_size || file_size - header.shoff < entry) return;
    ReadExactly(header.shoff, std::span<std::uint8_t>(raw_block.data(), entry));
    if (!block.Translate(raw_block.data(), 1)) return;
    count = block[0].size;
    if (count > std::numeric_limits<std::uint32_t>::max()) return;
  }
  // A table that the file does not hold whole is no table.
  if (header.shoff > file_size || (file_size - header.shoff) / entry < count) return;
  if (count == 0) return;
  header_tables_end_ = std::max({std::uint64_t{header_size},
                                 TableEnd(header.phoff, header.phnum, header.phentsize),
                                 TableEnd(header.shoff, count, entry)});

  extents_.reserve(static_cast<std::size_t>(count));
  name_offsets_.reserve(static_cast<std::size_t>(count));
  types_.reserve(static_cast<std::size_t>(count));
  std::uint64_t names = header.shstrndx;
  std::optional<SectionHeader> names_header;
  for (std::uint64_t first = 0; first < count; first += kHeadersPerBlock) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kHeadersPerBlock, count - first));
    ReadExactly(header.shoff + first * entry, std::span<std::uint8_t>(raw_block.data(), n * entry));
    if (!block.Translate(raw_block.data(), n)) {
      extents_.clear();
      name_offsets_.clear();
      types_.clear();
      header_tables_end_ = 0;
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const SectionHeader section = block[i];
      if (first + i == 0 && names == SHN_XINDEX) names = section.link;
      if (first + i == names) names_header = section;
      extents_.push_back({section.offset, section.size});
      name_offsets_.push_back(section.name);
      types_.push_back(section.type);
    }
  }

  if (names_header && names_header->type == SHT_STRTAB &&
      (names_header->flags & SHF_COMPRESSED) == 0 && names_header->size != 0 &&
      names_header->offset <= file_size && file_size - names_header->offset >= names_header->size) {
    FindNameTableEnd(names_header->offset, names_header->size);
  }
}

void ElfReader::FindNameTableEnd(std::uint64_t table_offset, std::uint64_t table_size) {
  // From the end back to the last NUL: a name that starts after it has no
  // end inside the table, and is refused without scanning for one.
  window_.resize(kNameWindow);
  std::uint64_t end = table_size;
  while (end > 0) {
    const std::uint64_t start = end > kNameWindow ? end - kNameWindow : 0;
    const auto length = static_cast<std::size_t>(end - start);
    ReadExactly(table_offset + start, std::span<std::uint8_t>(window_.data(), length));
    if (const void* nul = ::memrchr(window_.data(), '\0', length)) {
      names_offset_ = table_offset;
      names_end_ = start + static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) -
                                                    window_.data()) + 1;
      window_start_ = start;
      window_size_ = length;
      return;
    }
    end = start;
  }
}

std::string ElfReader::Name(std::size_t index, std::size_t max_bytes, bool* cut) {
  if (cut != nullptr) *cut = false;
  const std::uint64_t start = name_offsets_[index];
  if (start >= names_end_) return {};
  // There is a NUL before names_end_, so the scan ends inside the table
  // and reads no more than the name is long (plus one window).
  std::string name;
  std::uint64_t at = start;
  for (;;) {
    if (at < window_start_ || at >= window_start_ + window_size_) {
      window_start_ = at;
      window_size_ = static_cast<std::size_t>(std::min<std::uint64_t>(kNameWindow, names_end_ - at));
      ReadExactly(names_offset_ + at, std::span<std::uint8_t>(window_.data(), window_size_));
    }
    const std::uint8_t* from = window_.data() + (at - window_start_);
    const std::size_t available = window_size_ - static_cast<std::size_t>(at - window_start_);
    const void* nul = std::memchr(from, '\0', available);
    const std::size_t length =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - from)
                       : available;
    if (length > max_bytes - name.size()) {
      name.append(reinterpret_cast<const char*>(from), max_bytes - name.size());
      if (cut != nullptr) *cut = true;
      return name;
    }
    name.append(reinterpret_cast<const char*>(from), length);
    if (nul != nullptr) return name;
    at += length;
  }
}

}  // namespace skorvan
