#include "elf/elf_reader.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skorvan {
namespace {

std::optional<GElf_Shdr> Header(Elf_Scn* section) {
  GElf_Shdr header;
  if (section == nullptr || gelf_getshdr(section, &header) == nullptr) return std::nullopt;
  return header;
}

}  // namespace

void ElfReader::ElfEnd::operator()(Elf* elf) const { elf_end(elf); }

ElfReader::ElfReader() {
  // Announces the ELF version this program understands; libelf refuses to
  // open anything before it is told. Repeating it is harmless.
  elf_version(EV_CURRENT);
}

ElfReader::~ElfReader() {
  elf_.reset();
  if (fd_ >= 0) ::close(fd_);
}

bool ElfReader::Load(const std::string& path) {
  if (fd_ >= 0) return false;
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return false;

  // ELF_C_READ: libelf reads what it needs with pread and never maps the
  // file, so a file truncated underneath us gives short reads, not SIGBUS.
  elf_.reset(elf_begin(fd_, ELF_C_READ, nullptr));
  if (elf_ == nullptr || elf_kind(elf_.get()) != ELF_K_ELF) return false;

  std::size_t count = 0;
  if (elf_getshdrnum(elf_.get(), &count) != 0) return false;
  // The first header read loads the whole table, or fails for all of it.
  if (count > 0 && !Header(elf_getscn(elf_.get(), 0))) return false;
  section_count_ = count;

  std::size_t names = 0;
  if (count == 0 || elf_getshdrstrndx(elf_.get(), &names) != 0 || names >= count) return true;
  Elf_Scn* names_section = elf_getscn(elf_.get(), names);
  const std::optional<GElf_Shdr> header = Header(names_section);
  if (!header || header->sh_type != SHT_STRTAB || (header->sh_flags & SHF_COMPRESSED) != 0) {
    return true;
  }
  // libelf reads the table once, after checking that it lies inside the file.
  const Elf_Data* data = elf_rawdata(names_section, nullptr);
  if (data == nullptr || data->d_buf == nullptr) return true;
  // A name must end with a NUL inside the table; a name that starts after
  // the last NUL has none, and is refused without scanning for it.
  const char* table = static_cast<const char*>(data->d_buf);
  const void* last_nul = ::memrchr(table, '\0', data->d_size);
  if (last_nul == nullptr) return true;
  names_ = table;
  names_end_ = static_cast<std::size_t>(static_cast<const char*>(last_nul) - table) + 1;
  return true;
}

std::optional<ElfSection> ElfReader::Section(std::size_t index) const {
  if (index >= section_count_) return std::nullopt;
  Elf_Scn* section = elf_getscn(elf_.get(), index);
  if (section == nullptr) return std::nullopt;
  return ElfSection(*this, section, index);
}

std::string ElfSection::Name() const {
  const std::optional<GElf_Shdr> header = Header(section_);
  if (!header || header->sh_name >= reader_->names_end_) return {};
  // There is a NUL at or after sh_name, so the scan ends inside the table
  // and costs no more than the name is long.
  return std::string(reader_->names_ + header->sh_name);
}

std::uint32_t ElfSection::Type() const {
  const std::optional<GElf_Shdr> header = Header(section_);
  return header ? header->sh_type : 0;
}

int ElfReader::ElfClass() const {
  if (elf_ == nullptr) return 0;
  switch (gelf_getclass(elf_.get())) {
    case ELFCLASS32: return 32;
    case ELFCLASS64: return 64;
    default: return 0;
  }
}

std::optional<bool> ElfReader::BigEndian() const {
  if (elf_ == nullptr) return std::nullopt;
  const char* ident = elf_getident(elf_.get(), nullptr);
  if (ident == nullptr) return std::nullopt;
  if (ident[EI_DATA] == ELFDATA2MSB) return true;
  if (ident[EI_DATA] == ELFDATA2LSB) return false;
  return std::nullopt;
}

SectionExtent ElfSection::Extent() const {
  const std::optional<GElf_Shdr> header = Header(section_);
  if (!header) return {};
  return {header->sh_offset, header->sh_size};
}

}  // namespace skorvan
