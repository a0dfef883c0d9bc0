// SPDX-License-Identifier: Apache-2.0
// The readers of Android images, as AOSP's mkbootimg and libsparse
// (sparse_format.h) lay them out: boot images of header versions 0 to 2,
// whose `id` is a SHA-1 over their parts, and sparse images.
#include <algorithm>
#include <array>
#include <cstring>

#include <zlib.h>

#include "containers/container_reader.h"
#include "digest/sha1.h"

namespace skorvan {
namespace {

using Verdict = ContainerReader::Verdict;
using Bytes = std::span<const std::uint8_t>;

// Boot image v0-v2: "ANDROID!", the sizes of the kernel, ramdisk and
// second stage, the page size and the header version, the name, the
// command line, the 32-byte id and the extra command line (1632 bytes);
// v1 adds the recovery DTBO's size and offset and the header's size, v2
// the DTB's size. The parts follow the header's page, each padded to a
// page, in that order. The id is SHA-1 over each part followed by its size
// (32 bits, little-endian), then 12 zero bytes; an id of 32 zeros is
// none. The header has no check of its own: its tests are the magic, a
// page size that is a power of two from 2 KiB to 128 KiB, a version of 0
// to 2, a kernel, the header size of v1 and v2, and the DTBO where the
// layout puts it.
class AndroidBootReader : public ContainerReader {
 public:
  AndroidBootReader() : ContainerReader(ContainerFormat::kAndroidBoot, {"sha1_id"}) { Gather(48); }

 private:
  enum State { kHead, kHeader, kHeaderPad, kPart, kPartPad };

  Verdict NextPart() {
    while (part_ < parts_ && sizes_[part_] == 0) {
      HashSize(0);
      ++part_;
    }
    if (part_ == parts_) {
      if (has_id_) {
        const std::array<std::uint8_t, 20> digest = sha_.Digest();
        Mark(0, std::equal(digest.begin(), digest.end(), id_.begin()));
      }
      return Done(position());
    }
    state_ = kPart;
    Pass(sizes_[part_]);
    return Verdict::kMore;
  }

  void HashSize(std::uint32_t size) {
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
    sha_.Update(Bytes(le, 4));
  }

  Verdict Step(Bytes gathered) override {
    const std::uint8_t* h = gathered.data();
    switch (state_) {
      case kHead: {
        if (std::memcmp(h, "ANDROID!", 8) != 0) return Verdict::kReject;
        page_ = Le32(h + 36);
        version_ = Le32(h + 40);
        if (page_ < 2048 || page_ > 131072 || (page_ & (page_ - 1)) != 0 || version_ > 2) return Verdict::kReject;
        sizes_[0] = Le32(h + 8);
        sizes_[1] = Le32(h + 16);
        sizes_[2] = Le32(h + 24);
        if (sizes_[0] == 0) return Verdict::kReject;
        header_ = version_ == 0 ? 1632 : version_ == 1 ? 1648 : 1660;
        parts_ = 3 + static_cast<std::size_t>(version_);
        state_ = kHeader;
        Gather(header_ - 48);
        return Verdict::kMore;
      }
      case kHeader: {
        std::uint8_t header[1660];
        std::memcpy(header + 48, h, gathered.size());
        const std::uint8_t* id = header + 576;
        std::copy(id, id + 20, id_.begin());
        const bool zero_id = std::all_of(id, id + 32, [](std::uint8_t b) { return b == 0; });
        // Another writer's id (not SHA-1 and 12 zeros) is no check we know.
        has_id_ = !zero_id && std::all_of(id + 20, id + 32, [](std::uint8_t b) { return b == 0; });
        if (version_ >= 1) {
          sizes_[3] = Le32(header + 1632);
          const std::uint64_t dtbo_offset = Le64(header + 1636);
          if (Le32(header + 1644) != header_) return Verdict::kReject;
          std::uint64_t expected = page_;
          for (std::size_t i = 0; i < 3; ++i) expected += (sizes_[i] + page_ - 1) / page_ * page_;
          if (sizes_[3] != 0 && dtbo_offset != expected) return Verdict::kReject;
        }
        if (version_ == 2) sizes_[4] = Le32(header + 1648);
        Claim();
        state_ = kHeaderPad;
        Pass(page_ - header_);
        return Verdict::kMore;
      }
      case kHeaderPad:
        return NextPart();
      case kPart:
        HashSize(sizes_[part_]);
        state_ = kPartPad;
        Pass((page_ - sizes_[part_] % page_) % page_);
        return Verdict::kMore;
      case kPartPad:
        ++part_;
        return NextPart();
    }
    return Verdict::kReject;
  }

  void Passing(Bytes piece) override {
    if (state_ == kPart) sha_.Update(piece);
  }

  State state_ = kHead;
  std::uint32_t page_ = 0, version_ = 0, header_ = 0;
  std::array<std::uint32_t, 5> sizes_{};
  std::size_t parts_ = 3, part_ = 0;
  bool has_id_ = false;
  std::array<std::uint8_t, 20> id_{};
  Sha1Digester sha_;
};

// The CRC-32 of `count` copies of a block whose CRC-32 is `block_crc` and
// length `block`: doubled, so that a fill of any size costs its bits.
std::uint32_t RepeatedCrc(std::uint32_t crc, std::uint32_t block_crc, std::uint64_t block, std::uint64_t count) {
  std::uint32_t power = block_crc;  // CRC of 2^k blocks
  std::uint64_t power_length = block;
  while (count > 0) {
    if (count & 1) crc = static_cast<std::uint32_t>(crc32_combine64(crc, power, static_cast<z_off64_t>(power_length)));
    count >>= 1;
    if (count > 0) {
      power = static_cast<std::uint32_t>(crc32_combine64(power, power, static_cast<z_off64_t>(power_length)));
      power_length *= 2;
    }
  }
  return crc;
}

// Sparse image: a 28-byte header (magic ed26ff3a, version 1.0, header
// sizes 28 and 12, a block size that is a multiple of 4, the counts of
// blocks and chunks), then the chunks: raw (the blocks' bytes), fill (a
// 4-byte pattern), don't care (no bytes) and CRC-32 (of the image's blocks
// so far, as written out). The header has no check: its tests are these
// fields, every chunk's type and size, and the chunks adding up to the
// header's counts. The CRC chunk is optional (img2simg writes none).
class AndroidSparseReader : public ContainerReader {
 public:
  AndroidSparseReader() : ContainerReader(ContainerFormat::kAndroidSparse, {"crc32"}) { Gather(28); }

 private:
  static constexpr std::uint32_t kMaxBlock = 1u << 20;
  enum State { kHeader, kChunk, kRaw, kValue };

  Verdict NextChunk() {
    if (chunk_ == chunks_) {
      if (blocks_seen_ != blocks_) return Verdict::kReject;
      return Done(position());
    }
    ++chunk_;
    state_ = kChunk;
    Gather(12);
    return Verdict::kMore;
  }

  Verdict Step(Bytes gathered) override {
    const std::uint8_t* h = gathered.data();
    switch (state_) {
      case kHeader:
        if (Le32(h) != 0xed26ff3a || Le16(h + 4) != 1 || Le16(h + 6) != 0 || Le16(h + 8) != 28 ||
            Le16(h + 10) != 12) {
          return Verdict::kReject;
        }
        block_ = Le32(h + 12);
        blocks_ = Le32(h + 16);
        chunks_ = Le32(h + 20);
        if (block_ == 0 || block_ % 4 != 0 || block_ > kMaxBlock || chunks_ == 0) return Verdict::kReject;
        Claim();
        return NextChunk();
      case kChunk: {
        type_ = Le16(h);
        count_ = Le32(h + 4);
        const std::uint32_t total = Le32(h + 8);
        const std::uint64_t bytes = count_ * static_cast<std::uint64_t>(block_);
        blocks_seen_ += count_;
        if (blocks_seen_ > blocks_) return Verdict::kReject;
        switch (type_) {
          case 0xcac1:
            if (total != 12 + bytes) return Verdict::kReject;
            state_ = kRaw;
            Pass(bytes);
            return Verdict::kMore;
          case 0xcac2:
            if (total != 16) return Verdict::kReject;
            state_ = kValue;
            Gather(4);
            return Verdict::kMore;
          case 0xcac3:
            if (total != 12) return Verdict::kReject;
            crc_ = Fill(crc_, kZeroPattern);
            return NextChunk();
          case 0xcac4:
            if (total != 16 || count_ != 0) return Verdict::kReject;
            state_ = kValue;
            Gather(4);
            return Verdict::kMore;
          default:
            return Verdict::kReject;
        }
      }
      case kRaw:
        return NextChunk();
      case kValue:
        if (type_ == 0xcac4) {
          Mark(0, Le32(h) == crc_);
        } else {
          crc_ = Fill(crc_, h);
        }
        return NextChunk();
    }
    return Verdict::kReject;
  }

  // The CRC after count_ blocks of a 4-byte pattern: the pattern's CRC
  // repeated, so that a chunk's cost is its bits, not its bytes (a 16-byte
  // fill chunk may stand for gigabytes).
  std::uint32_t Fill(std::uint32_t crc, const std::uint8_t* pattern) const {
    const std::uint32_t block = RepeatedCrc(0, Crc32(0, Bytes(pattern, 4)), 4, block_ / 4);
    return RepeatedCrc(crc, block, block_, count_);
  }
  static constexpr std::uint8_t kZeroPattern[4] = {0, 0, 0, 0};

  void Passing(Bytes piece) override {
    if (state_ == kRaw) crc_ = Crc32(crc_, piece);
  }

  State state_ = kHeader;
  std::uint32_t block_ = 0, blocks_ = 0, chunks_ = 0, chunk_ = 0, type_ = 0, count_ = 0, crc_ = 0;
  std::uint64_t blocks_seen_ = 0;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeAndroidBootReader() { return std::make_unique<AndroidBootReader>(); }
std::unique_ptr<ContainerReader> MakeAndroidSparseReader() { return std::make_unique<AndroidSparseReader>(); }

}  // namespace skorvan
