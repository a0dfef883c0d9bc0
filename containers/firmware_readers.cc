// SPDX-License-Identifier: Apache-2.0
// The readers of firmware images: U-Boot's legacy image, TRX, squashfs 4,
// UBI and JFFS2 (little-endian). Each layout is as its format's own
// documentation gives it (U-Boot's include/image.h, the Linux kernel's
// ubi-media.h and jffs2.h, squashfs-tools' squashfs_fs.h, OpenWrt's trx.h).
#include <algorithm>
#include <cstring>

#include "containers/container_reader.h"

namespace skorvan {
namespace {

using Verdict = ContainerReader::Verdict;
using Bytes = std::span<const std::uint8_t>;

// U-Boot legacy image: a 64-byte big-endian header (magic 27 05 19 56,
// header CRC-32 over the header with that field zeroed, data size, data
// CRC-32 over the data that follows).
class UImageReader : public ContainerReader {
 public:
  UImageReader() : ContainerReader(ContainerFormat::kUImage, {"header_crc", "data_crc"}) { Gather(64); }

 private:
  Verdict Step(Bytes gathered) override {
    if (!header_done_) {
      const std::uint8_t* h = gathered.data();
      if (Be32(h) != 0x27051956) return Verdict::kReject;
      std::uint8_t copy[64];
      std::memcpy(copy, h, 64);
      std::memset(copy + 4, 0, 4);
      if (Crc32(0, Bytes(copy, 64)) != Be32(h + 4)) return Verdict::kReject;
      Mark(0, true);
      Claim();
      header_done_ = true;
      size_ = Be32(h + 12);
      expected_ = Be32(h + 24);
      Pass(size_);
      return Verdict::kMore;
    }
    Mark(1, crc_ == expected_);
    return Done(64 + size_);
  }
  void Passing(Bytes piece) override { crc_ = Crc32(crc_, piece); }

  bool header_done_ = false;
  std::uint64_t size_ = 0;
  std::uint32_t expected_ = 0, crc_ = 0;
};

// TRX: "HDR0", the length of the whole image, a CRC-32 (kernel register
// form from all ones) from byte 12 to that length, flags and version, and
// the offsets of its (up to three, four in version 2) partitions. The
// header has no check of its own: its structure is tested.
class TrxReader : public ContainerReader {
 public:
  TrxReader() : ContainerReader(ContainerFormat::kTrx, {"crc32"}) { Gather(32); }

 private:
  Verdict Step(Bytes gathered) override {
    if (!header_done_) {
      const std::uint8_t* h = gathered.data();
      if (std::memcmp(h, "HDR0", 4) != 0) return Verdict::kReject;
      length_ = Le32(h + 4);
      const unsigned version = Le16(h + 14);
      if (version != 1 && version != 2) return Verdict::kReject;
      const std::uint32_t header = version == 1 ? 28 : 32;
      if (length_ < 32) return Verdict::kReject;
      // Partition offsets: each zero (absent) or inside, in increasing order,
      // the first at the header's end.
      std::uint32_t last = 0;
      const int parts = version == 1 ? 3 : 4;
      for (int i = 0; i < parts; ++i) {
        const std::uint32_t at = Le32(h + 16 + 4 * i);
        if (at == 0) continue;
        if (at < header || at >= length_ || at <= last) return Verdict::kReject;
        last = at;
      }
      if (Le32(h + 16) != header) return Verdict::kReject;
      expected_ = Le32(h + 8);
      // Register all ones: zlib's form starts from 0.
      state_ = Crc32(0, gathered.subspan(12));
      header_done_ = true;
      Claim(header);
      Pass(length_ - 32);
      return Verdict::kMore;
    }
    Mark(0, ~state_ == expected_);
    return Done(length_);
  }
  void Passing(Bytes piece) override { state_ = Crc32(state_, piece); }

  bool header_done_ = false;
  std::uint32_t length_ = 0, expected_ = 0, state_ = 0;
};

// squashfs 4: a 96-byte little-endian superblock with no check of its
// own. Its tests: version 4.0, a block size that is 2^block_log between
// 4 KiB and 1 MiB, a known compressor, its tables in their order inside
// bytes_used, and the id table's index (read where it lies) pointing at
// metadata between the superblock and the index.
class SquashfsReader : public ContainerReader {
 public:
  SquashfsReader() : ContainerReader(ContainerFormat::kSquashfs, {}) { Gather(96); }

 private:
  static constexpr std::uint64_t kAbsent = ~0ull;

  Verdict Step(Bytes gathered) override {
    switch (state_) {
      case 0: {
        const std::uint8_t* s = gathered.data();
        if (std::memcmp(s, "hsqs", 4) != 0) return Verdict::kReject;
        const std::uint32_t block_size = Le32(s + 12);
        const unsigned compression = Le16(s + 20), block_log = Le16(s + 22);
        const unsigned ids = Le16(s + 26), major = Le16(s + 28), minor = Le16(s + 30);
        if (major != 4 || minor != 0 || block_log < 12 || block_log > 20 || block_size != 1u << block_log ||
            compression < 1 || compression > 6 || ids == 0 || Le32(s + 4) == 0) {
          return Verdict::kReject;
        }
        bytes_used_ = Le64(s + 40);
        id_table_ = Le64(s + 48);
        const std::uint64_t xattr = Le64(s + 56), inodes = Le64(s + 64), dirs = Le64(s + 72);
        const std::uint64_t fragments = Le64(s + 80), lookup = Le64(s + 88);
        if (!(96 <= inodes && inodes < dirs && dirs < id_table_ && id_table_ < bytes_used_)) return Verdict::kReject;
        for (std::uint64_t table : {xattr, fragments, lookup}) {
          if (table != kAbsent && (table <= dirs || table >= bytes_used_)) return Verdict::kReject;
        }
        index_ = 8 * ((ids + 2047) / 2048);
        if (id_table_ + index_ > bytes_used_) return Verdict::kReject;
        Claim();
        state_ = 1;
        Pass(id_table_ - 96);
        return Verdict::kMore;
      }
      case 1:
        state_ = 2;
        Gather(index_);
        return Verdict::kMore;
      case 2:
        for (std::size_t i = 0; i < index_; i += 8) {
          const std::uint64_t at = Le64(gathered.data() + i);
          if (at < 96 || at >= id_table_) return Verdict::kReject;
        }
        state_ = 3;
        Pass(bytes_used_ - id_table_ - index_);
        return Verdict::kMore;
      default:
        return Done(bytes_used_);
    }
  }

  int state_ = 0;
  std::uint64_t bytes_used_ = 0, id_table_ = 0;
  std::size_t index_ = 0;
};

// UBI: physical eraseblocks (PEBs) of one size, each beginning with a
// 64-byte big-endian erase-counter header ("UBI#", version 1, the offsets
// of the volume-identifier header and of the data, CRC-32 in the kernel's
// register form from all ones over its first 60 bytes), then at its offset
// the volume-identifier header ("UBI!", its own CRC-32 likewise; all 0xff
// in a free PEB), whose static volumes also carry a CRC-32 of their data.
// The PEB size is in no header: it is the first power of two at which the
// next erase-counter header of the same layout and image sequence number
// is found; an image is at least two PEBs, and ends where a PEB does not
// begin with "UBI#" (a first PEB with no second one within 16 MiB is
// not listed).
class UbiReader : public ContainerReader {
 public:
  UbiReader() : ContainerReader(ContainerFormat::kUbi, {"ec_header_crc", "vid_header_crc", "data_crc"}) {
    Gather(64);
  }

 private:
  static constexpr std::uint64_t kMaxPeb = 16u << 20;
  enum State { kEc, kVid, kData, kRest, kProbe };

  static bool EcMagic(const std::uint8_t* h) { return std::memcmp(h, "UBI#", 4) == 0 && h[4] == 1; }
  static bool EcCrc(const std::uint8_t* h) { return RegisterCrc32(~0u, Bytes(h, 60)) == Be32(h + 60); }

  bool SameLayout(const std::uint8_t* h) const {
    return Be32(h + 16) == vid_offset_ && Be32(h + 20) == data_offset_ && Be32(h + 24) == image_seq_;
  }

  // After a PEB's VID header and data: on to the next PEB (or the probe).
  Verdict ToPebEnd() {
    if (peb_ == 0) {
      probe_ = 1;
      while (probe_ <= std::max<std::uint64_t>(data_offset_, position() - peb_start_)) probe_ <<= 1;
      state_ = kProbe;
      Pass(peb_start_ + probe_ - position());
      return Verdict::kMore;
    }
    state_ = kRest;
    Pass(peb_start_ + peb_ - position());
    return Verdict::kMore;
  }

  Verdict Step(Bytes gathered) override {
    const std::uint8_t* h = gathered.data();
    switch (state_) {
      case kEc: {
        if (!EcMagic(h)) {
          if (peb_ == 0) return Verdict::kReject;
          return Done(peb_start_);
        }
        const bool crc = EcCrc(h);
        if (peb_ == 0) {
          if (!crc) return Verdict::kReject;
          vid_offset_ = Be32(h + 16);
          data_offset_ = Be32(h + 20);
          image_seq_ = Be32(h + 24);
          if (vid_offset_ < 64 || vid_offset_ % 8 != 0 || data_offset_ < vid_offset_ + 64 ||
              data_offset_ >= kMaxPeb) {
            return Verdict::kReject;
          }
          // The header's CRC holds: the eraseblocks after this one are part
          // of this image, not images of their own.
          Claim();
        } else if (crc && !SameLayout(h)) {
          return Done(peb_start_);
        }
        Mark(0, crc);
        state_ = kVid;
        Pass(vid_offset_ - 64);
        return Verdict::kMore;
      }
      case kVid:
        if (gathered.empty()) {
          Gather(64);
          return Verdict::kMore;
        }
        if (std::all_of(h, h + 64, [](std::uint8_t b) { return b == 0xff; })) {
          // A free PEB: no VID header.
        } else {
          const bool ok = std::memcmp(h, "UBI!", 4) == 0 && RegisterCrc32(~0u, Bytes(h, 60)) == Be32(h + 60);
          Mark(1, ok);
          if (ok && h[5] == 2) {  // a static volume: its data's CRC
            data_size_ = Be32(h + 20);
            data_expected_ = Be32(h + 32);
            data_crc_ = 0;
            if (static_cast<std::uint64_t>(data_offset_) + data_size_ > (peb_ != 0 ? peb_ : kMaxPeb)) {
              Mark(2, false);
              return ToPebEnd();
            }
            state_ = kData;
            Pass(peb_start_ + data_offset_ - position());
            return Verdict::kMore;
          }
        }
        return ToPebEnd();
      case kData:
        if (!in_data_) {
          in_data_ = true;
          Pass(data_size_);
          return Verdict::kMore;
        }
        in_data_ = false;
        Mark(2, ~data_crc_ == data_expected_);
        return ToPebEnd();
      case kProbe:
        if (gathered.empty()) {
          Gather(64);
          return Verdict::kMore;
        }
        if (EcMagic(h) && EcCrc(h) && SameLayout(h)) {
          peb_ = probe_;
          peb_start_ += peb_;
          Mark(0, true);
          state_ = kVid;
          Pass(vid_offset_ - 64);
          return Verdict::kMore;
        }
        probe_ <<= 1;
        if (probe_ > kMaxPeb) return Verdict::kReject;
        Pass(peb_start_ + probe_ - position());
        return Verdict::kMore;
      case kRest:
        peb_start_ += peb_;
        state_ = kEc;
        Gather(64);
        return Verdict::kMore;
    }
    return Verdict::kReject;
  }

  void Passing(Bytes piece) override {
    if (state_ == kData && in_data_) data_crc_ = Crc32(data_crc_, piece);
  }

  std::optional<std::uint64_t> CleanEnd() const override {
    if (peb_ != 0 && state_ == kEc && position() == peb_start_) return peb_start_;
    return std::nullopt;
  }

  State state_ = kEc;
  std::uint64_t peb_ = 0, peb_start_ = 0, probe_ = 0;
  std::uint32_t vid_offset_ = 0, data_offset_ = 0, image_seq_ = 0;
  std::uint32_t data_size_ = 0, data_expected_ = 0, data_crc_ = 0;
  bool in_data_ = false;
};

// JFFS2 (little-endian): nodes on 4-byte boundaries, each with a 12-byte
// header (magic 0x1985, node type, total length, CRC-32 of the first 8
// bytes in the kernel's register form from zero); inode nodes (68 bytes,
// then csize bytes of data) and directory entries (40 bytes, then the
// name) carry a CRC of their fixed part and one of their data or name.
// Between nodes the image may hold 0xff fill (the rest of an eraseblock).
// The image ends at the last node before anything else.
class Jffs2Reader : public ContainerReader {
 public:
  Jffs2Reader() : ContainerReader(ContainerFormat::kJffs2, {"node_header_crc", "node_crc", "data_crc"}) {
    Gather(12);
  }

 private:
  static constexpr std::uint64_t kMaxFill = 1u << 20;
  // kHeader8: the 8 header bytes after a magic found in a gap.
  enum State { kHeader, kBody, kData, kSkip, kGap, kHeader8 };

  static std::uint32_t JffsCrc(Bytes bytes) { return RegisterCrc32(0, bytes); }

  static bool KnownType(unsigned type) {
    switch (type) {
      case 0xe001: case 0xe002: case 0x2003: case 0x2004: case 0x2006: case 0xe008: case 0xe009:
        return true;
      default:
        return false;
    }
  }

  Verdict NextNode() {
    last_end_ = node_start_ + totlen_;
    const std::uint64_t aligned = (last_end_ + 3) & ~3ull;
    state_ = kGap;
    fill_ = 0;
    Pass(aligned - position());
    return Verdict::kMore;
  }

  Verdict Step(Bytes gathered) override {
    const std::uint8_t* h = gathered.data();
    switch (state_) {
      case kHeader: {
        totlen_ = Le32(h + 4);
        const unsigned type = Le16(h + 2);
        const bool crc = JffsCrc(Bytes(h, 8)) == Le32(h + 8);
        if (Le16(h) != 0x1985 || !KnownType(type) || totlen_ < 12) {
          if (nodes_ == 0) return Verdict::kReject;
          return Done(last_end_);
        }
        if (!crc) {
          if (nodes_ == 0) return Verdict::kReject;
          Mark(0, false);
          return Done(last_end_);
        }
        Mark(0, true);
        if (nodes_ == 0) Claim();
        ++nodes_;
        type_ = type;
        std::memcpy(head_, h, 12);
        if ((type == 0xe002 && totlen_ >= 68) || (type == 0xe001 && totlen_ >= 40)) {
          state_ = kBody;
          Gather(type == 0xe002 ? 56 : 28);
          return Verdict::kMore;
        }
        state_ = kSkip;
        Pass(totlen_ - 12);
        return Verdict::kMore;
      }
      case kBody: {
        std::uint8_t node[68];
        std::memcpy(node, head_, 12);
        std::memcpy(node + 12, h, gathered.size());
        const std::size_t fixed = 12 + gathered.size();
        // The node CRC covers the fixed part up to its last 8 bytes: for an
        // inode those are the data CRC and the node CRC, for a directory
        // entry the node CRC and the name CRC.
        const std::size_t covered = type_ == 0xe002 ? 60 : 32;
        const std::size_t crc_at = type_ == 0xe002 ? 64 : 32;
        Mark(1, JffsCrc(Bytes(node, covered)) == Le32(node + crc_at));
        const std::uint64_t data = type_ == 0xe002 ? Le32(node + 48) : node[28];
        data_expected_ = Le32(node + (type_ == 0xe002 ? 60 : 36));
        if (fixed + data > totlen_) {
          Mark(2, false);
          state_ = kSkip;
          Pass(totlen_ - fixed);
          return Verdict::kMore;
        }
        data_crc_ = ~0u;  // zlib form of a zero register
        state_ = kData;
        rest_ = totlen_ - fixed - data;
        Pass(data);
        return Verdict::kMore;
      }
      case kData:
        Mark(2, ~data_crc_ == data_expected_);
        state_ = kSkip;
        Pass(rest_);
        return Verdict::kMore;
      case kSkip:
        return NextNode();
      case kGap:
        if (gathered.empty()) {
          Gather(4);
          return Verdict::kMore;
        }
        if (Le32(h) == 0xffffffff) {
          fill_ += 4;
          if (fill_ > kMaxFill) return Done(last_end_);
          Gather(4);
          return Verdict::kMore;
        }
        if (Le16(h) != 0x1985) return Done(last_end_);
        node_start_ = position() - 4;
        std::memcpy(head_, h, 4);
        state_ = kHeader8;
        Gather(8);
        return Verdict::kMore;
      case kHeader8: {
        std::uint8_t header[12];
        std::memcpy(header, head_, 4);
        std::memcpy(header + 4, h, 8);
        state_ = kHeader;
        return Step(Bytes(header, 12));
      }
    }
    return Verdict::kReject;
  }

  void Passing(Bytes piece) override {
    if (state_ == kData) data_crc_ = Crc32(data_crc_, piece);
  }

  std::optional<std::uint64_t> CleanEnd() const override {
    if (nodes_ > 0 && state_ == kGap) return last_end_;
    return std::nullopt;
  }

  State state_ = kHeader;
  std::uint64_t nodes_ = 0, node_start_ = 0, totlen_ = 0, last_end_ = 0, fill_ = 0, rest_ = 0;
  unsigned type_ = 0;
  std::uint8_t head_[12] = {};
  std::uint32_t data_crc_ = 0, data_expected_ = 0;
};

}  // namespace

std::unique_ptr<ContainerReader> MakeUImageReader() { return std::make_unique<UImageReader>(); }
std::unique_ptr<ContainerReader> MakeTrxReader() { return std::make_unique<TrxReader>(); }
std::unique_ptr<ContainerReader> MakeSquashfsReader() { return std::make_unique<SquashfsReader>(); }
std::unique_ptr<ContainerReader> MakeUbiReader() { return std::make_unique<UbiReader>(); }
std::unique_ptr<ContainerReader> MakeJffs2Reader() { return std::make_unique<Jffs2Reader>(); }

}  // namespace skorvan
