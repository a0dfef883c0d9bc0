// SPDX-License-Identifier: Apache-2.0
#include "streams/zip_member.h"

#include <algorithm>
#include <cstring>

namespace skorvan {
namespace {

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32; }

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;

bool Matches(const ZipDataSums& sums, std::uint32_t crc, std::uint64_t csize, std::uint64_t usize) {
  return crc == sums.crc && csize == sums.compressed && usize == sums.decoded;
}

}  // namespace

void ZipMember::Reset() { *this = ZipMember(); }

ZipMember::Taken ZipMember::TakeHeader(std::span<const std::uint8_t> input) {
  std::size_t at = 0;
  while (at < input.size()) {
    const std::span<const std::uint8_t> rest = input.subspan(at);
    switch (phase_) {
      case Phase::kHeader: {
        at += Hold(rest, 30);
        if (held_ < 30) break;
        const std::uint16_t flags = Le16(held_bytes_ + 6);
        if (Le32(held_bytes_) != kLocalHeaderSignature || Le16(held_bytes_ + 8) != 8 || (flags & 1) != 0) {
          return {Verdict::kFail, at};
        }
        descriptor_ = (flags & 8) != 0;
        header_crc_ = Le32(held_bytes_ + 14);
        header_csize_ = Le32(held_bytes_ + 18);
        header_usize_ = Le32(held_bytes_ + 22);
        skip_ = Le16(held_bytes_ + 26);
        extra_left_ = Le16(held_bytes_ + 28);
        phase_ = Phase::kName;
        held_ = 0;
        // A member with neither name nor extra field has its data next.
        if (skip_ == 0 && extra_left_ == 0) return {Verdict::kDone, at};
        break;
      }
      case Phase::kName: {
        const std::size_t take = std::min<std::size_t>(rest.size(), skip_);
        skip_ -= take;
        at += take;
        if (skip_ == 0) {
          if (extra_left_ == 0) return {Verdict::kDone, at};
          phase_ = Phase::kExtra;
        }
        break;
      }
      case Phase::kExtra: {
        at += TakeExtra(rest);
        if (extra_left_ == 0) return {Verdict::kDone, at};
        break;
      }
    }
  }
  return {Verdict::kMore, at};
}

// Adds bytes of `rest` to the held bytes, up to `want` in all; returns how
// many were taken.
std::size_t ZipMember::Hold(std::span<const std::uint8_t> rest, std::size_t want) {
  const std::size_t take = std::min(rest.size(), want - std::min(want, held_));
  std::memcpy(held_bytes_ + held_, rest.data(), take);
  held_ += take;
  return take;
}

// Walks the extra field's records (a 2-byte id, a 2-byte size, the data),
// keeping the first 16 data bytes of a zip64 record (id 1). A record that
// runs past the field's end is cut there.
std::size_t ZipMember::TakeExtra(std::span<const std::uint8_t> rest) {
  std::size_t at = 0;
  while (at < rest.size() && extra_left_ > 0) {
    if (record_left_ == 0) {
      const std::size_t take = std::min<std::size_t>({rest.size() - at, 4 - held_, extra_left_});
      std::memcpy(held_bytes_ + held_, rest.data() + at, take);
      held_ += take;
      at += take;
      extra_left_ -= take;
      if (held_ < 4) continue;
      held_ = 0;
      in_zip64_ = Le16(held_bytes_) == 1 && !zip64_;
      zip64_ = zip64_ || in_zip64_;
      record_left_ = Le16(held_bytes_ + 2);
      continue;
    }
    const std::size_t take = std::min<std::size_t>({rest.size() - at, record_left_, extra_left_});
    for (std::size_t i = 0; i < take && in_zip64_ && zip64_held_ < sizeof zip64_bytes_; ++i) {
      zip64_bytes_[zip64_held_++] = rest[at + i];
    }
    at += take;
    record_left_ -= take;
    extra_left_ -= take;
  }
  if (extra_left_ == 0) held_ = 0;
  return at;
}

// The header's sizes, or the zip64 record's in place of those that are
// 0xFFFFFFFF (uncompressed first, then compressed, each present only for a
// field so marked). A size marked as kept in the record that the record
// does not hold leaves the member unproven: it does not match.
bool ZipMember::HeaderMatches(const ZipDataSums& sums) const {
  if (header_crc_ != sums.crc) return false;
  std::size_t next = 0;
  const auto size = [&](std::uint32_t field) -> std::optional<std::uint64_t> {
    if (field != 0xFFFFFFFFu) return field;
    if (!zip64_ || next + 8 > zip64_held_) return std::nullopt;
    next += 8;
    return Le64(zip64_bytes_ + next - 8);
  };
  const std::optional<std::uint64_t> usize = size(header_usize_);
  const std::optional<std::uint64_t> csize = size(header_csize_);
  return usize && *usize == sums.decoded && csize && *csize == sums.compressed;
}

ZipMember::Taken ZipMember::TakeDescriptor(std::span<const std::uint8_t> input, const ZipDataSums& sums) {
  const std::size_t at = Hold(input, zip64_ ? 24 : 16);
  const std::optional<std::size_t> length = DescriptorLength(sums);
  if (!length) return {Verdict::kMore, at};
  // The bytes taken past the descriptor are not the member's.
  const std::size_t extra = held_ - std::min(held_, *length);
  return {*length > 0 ? Verdict::kDone : Verdict::kFail, at - extra};
}

// The length of the descriptor held once enough of it is: 0 when no form
// matches; nullopt while more bytes are needed.
std::optional<std::size_t> ZipMember::DescriptorLength(const ZipDataSums& sums) const {
  if (held_ < 4) return std::nullopt;
  const std::size_t at = Le32(held_bytes_) == kDescriptorSignature ? 4 : 0;
  if (zip64_) {
    if (held_ < at + 20) return std::nullopt;
    const std::uint8_t* d = held_bytes_ + at;
    if (Matches(sums, Le32(d), Le64(d + 4), Le64(d + 12))) return at + 20;
  }
  if (held_ < at + 12) return std::nullopt;
  const std::uint8_t* d = held_bytes_ + at;
  // Sizes of 0xFFFFFFFF stand for sizes kept elsewhere: only the CRC is
  // compared then.
  if (Le32(d + 4) == 0xFFFFFFFFu || Le32(d + 8) == 0xFFFFFFFFu) return Le32(d) == sums.crc ? at + 12 : 0;
  return Matches(sums, Le32(d), Le32(d + 4), Le32(d + 8)) ? at + 12 : 0;
}

}  // namespace skorvan
