// SPDX-License-Identifier: Apache-2.0
// Reads bits high bit first from bytes at hand (any type with size() and
// operator[] giving bytes), as bzip2 stores them. Reading past the bytes
// at hand gives 0 bits and marks the reader short; the caller then waits
// for more bytes rather than deciding.
#ifndef SKORVAN_STREAMS_MSB_BITS_H_
#define SKORVAN_STREAMS_MSB_BITS_H_

#include <cstddef>
#include <cstdint>

namespace skorvan {

template <typename Bytes>
class MsbBits {
 public:
  MsbBits(const Bytes& bytes, std::size_t first_bit) : bytes_(bytes), bit_(first_bit) {}
  // The next `count` bits (at most 32) as a number.
  std::uint32_t Take(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++bit_) {
      if (bit_ / 8 >= bytes_.size()) {
        short_ = true;
        return value;
      }
      value = value << 1 | ((bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1u);
    }
    return value;
  }
  bool short_input() const { return short_; }
  // The bytes read so far, the last one partly read included.
  std::size_t bytes_read() const { return (bit_ + 7) / 8; }

 private:
  const Bytes& bytes_;
  std::size_t bit_;
  bool short_ = false;
};

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_MSB_BITS_H_
