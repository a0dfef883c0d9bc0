// SPDX-License-Identifier: Apache-2.0
// The readers of archives: tar (POSIX ustar and GNU, whose 512-byte member
// headers each carry a checksum) and cpio (SVR4 "newc", and "crc", whose
// headers carry the sum of each member's data bytes), as POSIX and the
// cpio manual give them.
#include <algorithm>
#include <cstring>

#include "containers/container_reader.h"

namespace skorvan {
namespace {

using Verdict = ContainerReader::Verdict;
using Bytes = std::span<const std::uint8_t>;

// An octal field of tar: optional leading spaces, octal digits (at least
// one), then NULs or spaces to the field's end. GNU's base-256 form (the
// first byte's high bit set) for sizes of 8 GiB and more.
std::optional<std::uint64_t> TarNumber(const std::uint8_t* p, std::size_t n) {
  if (n > 0 && (p[0] & 0x80) != 0) {
    if ((p[0] & 0x40) != 0) return std::nullopt;  // negative
    std::uint64_t value = p[0] & 0x3f;
    for (std::size_t i = 1; i < n; ++i) {
      if (value >> 56 != 0) return std::nullopt;
      value = value << 8 | p[i];
    }
    return value;
  }
  std::size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i, ++digits) {
    if (value >> 60 != 0) return std::nullopt;
    value = value << 3 | static_cast<std::uint64_t>(p[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  for (; i < n; ++i) {
    if (p[i] != 0 && p[i] != ' ') return std::nullopt;
  }
  return value;
}

// A ustar or GNU header whose checksum field is a number.
enum class TarHeader { kNot, kBadSum, kGood };

TarHeader TestTarHeader(const std::uint8_t* h) {
  const bool ustar = std::memcmp(h + 257, "ustar\0" "00", 8) == 0;
  const bool gnu = std::memcmp(h + 257, "ustar  \0", 8) == 0;
  if (!ustar && !gnu) return TarHeader::kNot;
  const std::optional<std::uint64_t> stored = TarNumber(h + 148, 8);
  if (!stored || !TarNumber(h + 124, 12)) return TarHeader::kNot;
  // The sum of the header's bytes with the checksum field as spaces;
  // some old writers summed signed bytes.
  std::uint64_t sum = 0;
  std::int64_t signed_sum = 0;
  for (int i = 0; i < 512; ++i) {
    const std::uint8_t b = i >= 148 && i < 156 ? ' ' : h[i];
    sum += b;
    signed_sum += static_cast<std::int8_t>(b);
  }
  const bool ok = *stored == sum || static_cast<std::int64_t>(*stored) == signed_sum;
  return ok ? TarHeader::kGood : TarHeader::kBadSum;
}

// tar: member headers, each followed by its data in 512-byte blocks, to
// the end marker (two blocks of zeros), or to the last member before
// anything that is not a member header.
class TarReader : public ContainerReader {
 public:
  TarReader() : ContainerReader(ContainerFormat::kTar, {"header_checksum"}) { Gather(512); }

 private:
  Verdict Step(Bytes gathered) override {
    if (gathered.empty()) {  // a member's data went by
      in_data_ = false;
      member_end_ = position();
      zeros_ = 0;
      Gather(512);
      return Verdict::kMore;
    }
    const std::uint8_t* h = gathered.data();
    if (members_ > 0 && std::all_of(h, h + 512, [](std::uint8_t b) { return b == 0; })) {
      if (++zeros_ == 2) return Done(position());
      Gather(512);
      return Verdict::kMore;
    }
    if (zeros_ > 0) return Done(member_end_);
    const TarHeader header = TestTarHeader(h);
    if (header != TarHeader::kGood) {
      if (members_ == 0) return Verdict::kReject;
      if (header == TarHeader::kBadSum) Mark(0, false);
      return Done(member_end_);
    }
    Mark(0, true);
    Claim();
    ++members_;
    const std::uint64_t size = *TarNumber(h + 124, 12);
    // Links, devices, folders and FIFOs have no data, whatever the size says.
    const char type = static_cast<char>(h[156]);
    const bool data = std::strchr("123456", type) == nullptr || type == 0;
    in_data_ = true;
    Pass(data ? (size + 511) / 512 * 512 : 0);
    return Verdict::kMore;
  }

  std::optional<std::uint64_t> CleanEnd() const override {
    // Cut between members: the archive is the members before.
    if (members_ > 0 && !in_data_) return member_end_;
    return std::nullopt;
  }

  std::uint64_t members_ = 0, member_end_ = 0;
  int zeros_ = 0;
  bool in_data_ = false;
};

int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// cpio "newc" (070701) and "crc" (070702): a 110-byte header of the magic
// and thirteen 8-digit hex fields, the name (NUL-terminated, header and
// name padded to 4 bytes), the data (padded to 4); the archive ends with
// the member "TRAILER!!!". In "crc" archives the last field is the sum of
// the member's data bytes; in "newc" it is zero. Neither header has a
// check of its own: every field must be hex, the name no longer than
// PATH_MAX and NUL-terminated with no NUL before, the mode a file type.
class CpioReader : public ContainerReader {
 public:
  CpioReader() : ContainerReader(ContainerFormat::kCpio, {"data_sum"}) { Gather(110); }

 private:
  enum State { kHeader, kName, kData, kPad };

  static bool FileType(std::uint32_t mode) {
    switch (mode & 0170000) {
      case 0100000: case 0040000: case 0120000: case 0020000: case 0060000: case 0010000: case 0140000:
        return true;
      default:
        return false;
    }
  }

  Verdict Stop() { return members_ == 0 ? Verdict::kReject : Done(member_end_); }

  Verdict Step(Bytes gathered) override {
    const std::uint8_t* h = gathered.data();
    switch (state_) {
      case kHeader: {
        if (std::memcmp(h, "07070", 5) != 0 || (h[5] != '1' && h[5] != '2')) return Stop();
        if (members_ == 0) crc_ = h[5] == '2';
        else if (crc_ != (h[5] == '2')) return Stop();
        std::uint32_t field[13];
        for (int f = 0; f < 13; ++f) {
          std::uint32_t value = 0;
          for (int i = 0; i < 8; ++i) {
            const int digit = HexDigit(h[6 + 8 * f + i]);
            if (digit < 0) return Stop();
            value = value << 4 | static_cast<std::uint32_t>(digit);
          }
          field[f] = value;
        }
        const std::uint32_t mode = field[1], namesize = field[11];
        size_ = field[6];
        expected_ = field[12];
        if (namesize < 2 || namesize > 4096 || (!crc_ && expected_ != 0)) return Stop();
        if (!FileType(mode) && mode != 0) return Stop();
        state_ = kName;
        const std::uint64_t padded = (110 + namesize + 3) / 4 * 4;
        namesize_ = namesize;
        Gather(static_cast<std::size_t>(padded - 110));
        return Verdict::kMore;
      }
      case kName: {
        const auto nul = std::find(h, h + namesize_, 0);
        if (nul != h + namesize_ - 1) return Stop();
        if (members_ == 0) Claim();
        ++members_;
        if (namesize_ == 11 && std::memcmp(h, "TRAILER!!!", 11) == 0) {
          if (size_ != 0) return Stop();
          return Done(position());
        }
        sum_ = 0;
        state_ = kData;
        Pass(size_);
        return Verdict::kMore;
      }
      case kData:
        if (crc_) Mark(0, sum_ == expected_);
        state_ = kPad;
        Pass((4 - size_ % 4) % 4);
        return Verdict::kMore;
      case kPad:
        member_end_ = position();
        state_ = kHeader;
        Gather(110);
        return Verdict::kMore;
    }
    return Verdict::kReject;
  }

  void Passing(Bytes piece) override {
    if (state_ != kData || !crc_) return;
    std::uint32_t sum = sum_;
    for (std::uint8_t b : piece) sum += b;
    sum_ = sum;
  }

  State state_ = kHeader;
  bool crc_ = false;
  std::uint64_t members_ = 0, member_end_ = 0, namesize_ = 0;
  std::uint32_t size_ = 0, expected_ = 0, sum_ = 0;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeTarReader() { return std::make_unique<TarReader>(); }
std::unique_ptr<ContainerReader> MakeCpioReader() { return std::make_unique<CpioReader>(); }

}  // namespace skorvan
