// SPDX-License-Identifier: Apache-2.0
#include "formats/object_layout.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "formats/elf_layout.h"
#include "formats/header_image.h"
#include "formats/llvm_layouts.h"

namespace skorvan {

// The offset is kept even when it lies at or past the limit, so only the size shrinks; e.g. offset
// 0x100, size 0x300 and limit 0x200 give {0x100, 0x100}, and since offset < limit there the
// subtraction cannot wrap.
SectionExtent CutToLimit(const SectionExtent& recorded, std::uint64_t limit) {
  if (recorded.offset >= limit) return {recorded.offset, 0};
  return {recorded.offset, std::min(recorded.size, limit - recorded.offset)};
}

// Saturates instead of wrapping: offset 2^64 - 16 with size 32 gives 2^64 - 1, not 16.
std::uint64_t ExtentEnd(const SectionExtent& extent) {
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - extent.offset;
  return extent.size > room ? std::numeric_limits<std::uint64_t>::max()
                            : extent.offset + extent.size;
}

namespace {

FileLayout ReadWith(const std::string& path, std::uint64_t size, const HeaderSource::ReadAt& read,
                    BinaryFormat format) {
  HeaderSource source(path, size, read);
  FileLayout layout;
  switch (format) {
    case BinaryFormat::kPe: layout = ReadPeLayout(source); break;
    case BinaryFormat::kMachO: layout = ReadMachOLayout(source); break;
    case BinaryFormat::kMachOFat: layout = ReadFatMachOLayout(source); break;
    // ELF and kNone come back as the empty layout at once, with no object-library check.
    case BinaryFormat::kElf:
    case BinaryFormat::kNone: return layout;
  }
  // The object library checks only a layout that its reader listed without error, and only when
  // the header image could be built.
  if (!layout.error) {
    const HeaderImage image(path, source, read);
    if (image.ok()) CheckWithObjectLibrary(image.bytes(), layout);
  }
  return layout;
}

}  // namespace

FileLayout ReadFileLayout(InputFile& file, BinaryFormat format, std::uint64_t file_size) {
  if (format == BinaryFormat::kElf) return ReadElfLayout(file, file_size);
  // The lambda holds `file` by reference; the reader and the header image both read through it
  // during this call.
  return ReadWith(file.path(), file_size,
                  [&file](std::uint64_t offset, std::span<std::uint8_t> buffer) {
                    return file.ReadInto(offset, buffer);
                  },
                  format);
}

FileLayout ReadLayoutFromBytes(std::span<const std::uint8_t> bytes, BinaryFormat format) {
  return ReadWith({}, bytes.size(),
                  [bytes](std::uint64_t offset, std::span<std::uint8_t> buffer) {
                    // A read past the end returns 0 bytes; otherwise n is clamped to what remains,
                    // e.g. 100 bytes, offset 90 and a 16-byte buffer give n = 10.
                    if (offset >= bytes.size()) return std::size_t{0};
                    const std::size_t n = static_cast<std::size_t>(
                        std::min<std::uint64_t>(buffer.size(), bytes.size() - offset));
                    if (n > 0) std::memcpy(buffer.data(), bytes.data() + offset, n);
                    return n;
                  },
                  format);
}

}  // namespace skorvan
