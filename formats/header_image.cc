// SPDX-License-Identifier: Apache-2.0
#include "formats/header_image.h"

#include <sys/mman.h>

#include <limits>

#include "core/failure.h"

namespace skorvan {

HeaderImage::HeaderImage(const std::string& path, const HeaderSource& source,
                         const HeaderSource::ReadAt& read) {
  // A size above half the size_t range maps nothing and leaves ok() false.
  if (source.size() > std::numeric_limits<std::size_t>::max() / 2) return;
  size_ = static_cast<std::size_t>(source.size());
  // An empty file needs no mapping: bytes() is empty and ok() is true.
  if (size_ == 0) {
    ok_ = true;
    return;
  }
  // Anonymous, private and MAP_NORESERVE: pages never written read as zero and take no memory.
  void* region = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) {
    size_ = 0;
    return;
  }
  base_ = static_cast<std::uint8_t*>(region);
  mapped_ = size_;
  try {
    for (const SectionExtent& range : source.ranges()) {
      // HeaderSource::Read kept each range below the file size, so it lies inside the image.
      const std::span<std::uint8_t> into(base_ + range.offset, static_cast<std::size_t>(range.size));
      if (read(range.offset, into) != into.size()) Fail(FailureKind::kReadError, path, 0,
                   "header bytes at " + Hex(range.offset) + ": the file is shorter than it was when its size was taken");
    }
  } catch (...) {
    ::munmap(base_, mapped_);
    // Zeroed so the destructor does not unmap the region a second time.
    mapped_ = 0;
    throw;
  }
  ok_ = true;
}

HeaderImage::~HeaderImage() {
  if (mapped_ > 0) ::munmap(base_, mapped_);
}

}  // namespace skorvan
