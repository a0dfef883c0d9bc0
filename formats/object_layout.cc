#include "formats/object_layout.h"

#include <llvm/Support/MemoryBuffer.h>

#include <algorithm>
#include <limits>

#include "formats/elf_layout.h"
#include "formats/llvm_layouts.h"
#include "core/failure.h"

namespace skorvan {

SectionExtent CutToLimit(const SectionExtent& recorded, std::uint64_t limit) {
  if (recorded.offset >= limit) return {recorded.offset, 0};
  return {recorded.offset, std::min(recorded.size, limit - recorded.offset)};
}

std::uint64_t ExtentEnd(const SectionExtent& extent) {
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - extent.offset;
  return extent.size > room ? std::numeric_limits<std::uint64_t>::max()
                            : extent.offset + extent.size;
}

FileLayout ReadFileLayout(InputFile& file, BinaryFormat format, std::uint64_t file_size) {
  if (format == BinaryFormat::kElf) return ReadElfLayout(file, file_size);
  const std::string& path = file.path();
  // Mapped, not copied: the readers touch the header pages only. No NUL
  // terminator (it would force a copy of files whose size is a multiple of
  // the page size).
  llvm::ErrorOr<std::unique_ptr<llvm::MemoryBuffer>> buffer =
      llvm::MemoryBuffer::getFile(path, /*IsText=*/false, /*RequiresNullTerminator=*/false,
                                  /*IsVolatile=*/false);
  if (!buffer) Fail(FailureKind::kCannotOpen, path);
  const llvm::StringRef data = (*buffer)->getBuffer();
  return ReadLayoutFromBytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
      format);
}

FileLayout ReadLayoutFromBytes(std::span<const std::uint8_t> bytes, BinaryFormat format) {
  const llvm::MemoryBufferRef ref(
      llvm::StringRef(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "");
  switch (format) {
    case BinaryFormat::kPe: return ReadPeLayout(ref);
    case BinaryFormat::kMachO: return ReadMachOLayout(ref);
    case BinaryFormat::kMachOFat: return ReadFatMachOLayout(ref);
    case BinaryFormat::kElf:
    case BinaryFormat::kNone: break;
  }
  return {};
}

}  // namespace skorvan
