// SPDX-License-Identifier: Apache-2.0
// Space for bytes that grows on demand and is never cleared: for buffers
// written in full before they are read (a block's copy, a decoder's
// output), so that no page is touched before its first use. Clearing
// would touch every page once more, and a page touched for the first time
// is dear (about 15 us on a virtual machine of ours).
#ifndef SKORVAN_STREAMS_BYTE_SPACE_H_
#define SKORVAN_STREAMS_BYTE_SPACE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace skorvan {

class ByteSpace {
 public:
  ByteSpace() = default;
  ByteSpace(ByteSpace&& other) noexcept
      : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
  ByteSpace& operator=(ByteSpace&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  // At least `n` bytes, holding whatever they held (nothing defined when
  // new). A larger space is made only after the old one is freed: at most
  // one is held. Throws std::bad_alloc.
  std::uint8_t* Room(std::size_t n) {
    if (size_ < n) {
      bytes_.reset();
      size_ = 0;
      bytes_.reset(new std::uint8_t[n]);
      size_ = n;
    }
    return bytes_.get();
  }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_BYTE_SPACE_H_
