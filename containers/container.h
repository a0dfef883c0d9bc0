// SPDX-License-Identifier: Apache-2.0
// What a firmware container is, as a value: where it lies, its format, each
// of its own checks and what they say, and its status.
//
// A container is listed only when its header passed the format's own
// check (a CRC or checksum over the header) or, for formats whose header
// carries none, every structural test of its reader. Its status:
//   verified   every check the instance carries matched;
//   unchecked  the format, or this instance, carries no check;
//   damaged    the header held, and a check over its contents failed;
//   truncated  the input ended inside it (length runs to the end of the
//              input; the checks show what was checked before).
#ifndef SKORVAN_CONTAINERS_CONTAINER_H_
#define SKORVAN_CONTAINERS_CONTAINER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace skorvan {

enum class ContainerFormat : std::uint8_t {
  kUImage, kTrx, kTar, kCpio, kAndroidBoot, kAndroidSparse, kPng, kSquashfs, kUbi, kJffs2
};
inline constexpr int kContainerFormatCount = 10;

// "uimage", "trx", "tar", "cpio", "android_boot", "android_sparse", "png",
// "squashfs", "ubi", "jffs2".
std::string_view ContainerFormatName(ContainerFormat format);

enum class CheckState : std::uint8_t { kOk, kFailed, kNotPresent };
// "ok", "failed", "not_present".
std::string_view CheckStateName(CheckState state);

enum class ContainerStatus : std::uint8_t { kVerified, kUnchecked, kDamaged, kTruncated };
// "verified", "unchecked", "damaged", "truncated".
std::string_view ContainerStatusName(ContainerStatus status);

struct ContainerCheck {
  std::string_view name;  // a static name, e.g. "header_crc"
  CheckState state = CheckState::kNotPresent;
};

struct Container {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // The bytes of its leading header, from `offset` (at most `length`): the
  // ones its reader tested before claiming it (a U-Boot or UBI header, a
  // tar or cpio member's header, a PNG's signature and IHDR chunk, ...).
  std::uint64_t header = 0;
  ContainerFormat format = ContainerFormat::kUImage;
  std::vector<ContainerCheck> checks;
  ContainerStatus status = ContainerStatus::kUnchecked;
  // PNG only: the bytes after IEND up to the next item listed outside it,
  // or to the end of the input.
  std::optional<std::uint64_t> overlay;
  // The offsets of the streams and containers directly inside, in order.
  std::vector<std::uint64_t> inside;
  // One lying in a listed stream, and in no smaller container there: the
  // offset of the innermost stream it lies in.
  std::optional<std::uint64_t> in;

  std::uint64_t end() const { return offset + length; }
};

// The status its checks give a container that the input did not cut:
// damaged if one failed, else verified if one matched, else unchecked.
ContainerStatus StatusOfChecks(const std::vector<ContainerCheck>& checks);

// Totals over the containers of one input.
struct ContainerSummary {
  std::uint64_t count = 0;
  std::uint64_t verified = 0;
  std::uint64_t damaged = 0;
  std::uint64_t per_format[kContainerFormatCount] = {};
  void Add(const Container& container);
};

// CRC-32 as zlib computes it (ISO-HDLC: reflected, the register preset to
// all ones and complemented at the end): crc = Crc32(crc, piece) piece
// after piece from crc = 0.
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// The same polynomial in the form the Linux kernel's crc32_le() leaves it
// (no complement at either end), which UBI (from all ones), TRX (from all
// ones) and JFFS2 (from zero) store: keep `Crc32` state `z` = ~register,
// and the stored value is ~z. RegisterCrc32(seed, bytes) is one call.
std::uint32_t RegisterCrc32(std::uint32_t seed, std::span<const std::uint8_t> bytes);

// An extent of the input: a stream's, for NestContents.
struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// First drops every container that begins inside one of the listed streams
// (with a length), or inside a UBI, JFFS2, Android sparse or squashfs
// container, unless it is `verified` by checks that cover its contents
// (all but tar's and UBI's, which leave member and volume data unchecked):
// such a container's bytes lie in the stream's encoding (an xz stream's
// stored chunks, a stored deflate block) or between the outer container's
// own headers, blocks and fragments, where that framing may cut them. A failed check is then the framing's, not a change (the
// stream's own check says its content is whole), and an extent read from
// a header may run over framing bytes. Then fills each
// container's `inside` with the offsets of the streams (in any order) and
// containers (in order of offset, as a finder gives them) that lie wholly
// inside it and inside no smaller container within it; and each PNG's
// `overlay`: from its end to the next item that begins at or after it, or
// to `input_size`; and the `in` of each that lies in a stream, in no
// smaller container within it.
void NestContents(std::vector<Container>& containers, std::vector<Extent> streams, std::uint64_t input_size);

// Little- and big-endian fields.
std::uint16_t Le16(const std::uint8_t* p);
std::uint32_t Le32(const std::uint8_t* p);
std::uint64_t Le64(const std::uint8_t* p);
std::uint32_t Be32(const std::uint8_t* p);

}  // namespace skorvan

#endif  // SKORVAN_CONTAINERS_CONTAINER_H_
