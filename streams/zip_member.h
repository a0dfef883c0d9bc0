// SPDX-License-Identifier: Apache-2.0
// The framing of a zip member stored with deflate, around its data: the
// local header (30 bytes, the name, the extra field) before it, and the
// data descriptor after it when flag bit 3 says the sizes and CRC follow
// the data. The CRC-32 of the output and the sizes must match the
// header's (or the descriptor's).
// A member whose extra field holds a zip64 record has its sizes there
// (where the header's are 0xFFFFFFFF) and a descriptor with 8-byte sizes:
// signature (optional), CRC-32, compressed and uncompressed size, 20 or
// 24 bytes; the 4-byte form (12 or 16 bytes) is the one of other members,
// and is tried for a zip64 member too when its 8-byte form does not match.
//
// ZipMember takes the bytes before and after the deflate data, which the
// zip decoder (streams/codecs.h) inflates itself; it is fed in pieces of
// any size, and Reset() makes it ready for the next member.
#ifndef SKORVAN_STREAMS_ZIP_MEMBER_H_
#define SKORVAN_STREAMS_ZIP_MEMBER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace skorvan {

// What the data of a member came to: the CRC-32 of its output, the bytes
// of deflate data, and the bytes of output.
struct ZipDataSums {
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t decoded = 0;
};

class ZipMember {
 public:
  enum class Verdict { kMore, kDone, kFail };
  struct Taken {
    Verdict verdict;
    std::size_t used;  // bytes of the input that are the member's
  };

  void Reset();

  // Takes the local header, the name and the extra field from `input`:
  // kMore when all of `input` was taken and the header goes on; kDone when
  // the deflate data begins `used` bytes in; kFail when the header is not
  // one of a deflate member that is not encrypted.
  Taken TakeHeader(std::span<const std::uint8_t> input);

  // Whether the member's check is a data descriptor after the data.
  bool has_descriptor() const { return descriptor_; }

  // Without a descriptor: whether `sums` match the header (and its zip64
  // record).
  bool HeaderMatches(const ZipDataSums& sums) const;

  // With a descriptor, once the data has ended: takes it from `input`.
  // kMore when all of `input` was taken and more is needed; kDone when a
  // form of the descriptor matches `sums` (it ends `used` bytes in);
  // kFail when none does.
  Taken TakeDescriptor(std::span<const std::uint8_t> input, const ZipDataSums& sums);

 private:
  std::size_t Hold(std::span<const std::uint8_t> rest, std::size_t want);
  std::size_t TakeExtra(std::span<const std::uint8_t> rest);
  std::optional<std::size_t> DescriptorLength(const ZipDataSums& sums) const;

  enum class Phase { kHeader, kName, kExtra };
  Phase phase_ = Phase::kHeader;
  std::uint8_t held_bytes_[30] = {};
  std::size_t held_ = 0;
  std::uint64_t skip_ = 0;
  std::size_t extra_left_ = 0, record_left_ = 0;
  bool zip64_ = false, in_zip64_ = false;
  std::uint8_t zip64_bytes_[16] = {};
  std::size_t zip64_held_ = 0;
  bool descriptor_ = false;
  std::uint32_t header_crc_ = 0, header_csize_ = 0, header_usize_ = 0;
};

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_ZIP_MEMBER_H_
