// SPDX-License-Identifier: Apache-2.0
#include "streams/first_block_probe.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <new>
#include <vector>

#include "streams/msb_bits.h"

namespace skorvan {

namespace {

using Step = StreamDecoder::Step;
using Result = StreamDecoder::Result;

// lz4: the frame header (magic, FLG, BD, optional content size and
// dictionary id, header checksum), then blocks: a 4-byte size (high bit:
// stored), the block, a 4-byte checksum where FLG bit 4 asks for one.
// A compressed block is a run of sequences: a token (literal length in its
// high 4 bits, match length less 4 in its low 4, 15 meaning more bytes
// follow, each adding up to 255), the literals, a 2-byte offset and the
// rest of the match length; the last sequence stops after its literals.
class Lz4Probe final : public StreamDecoder {
 public:
  explicit Lz4Probe(std::uint8_t* scratch) : StreamDecoder(Codec::kLz4, scratch) {}
  bool probe() const override { return true; }
  StreamCheck check() const override { return check_; }
  std::size_t kept_bytes() const override { return 0; }

  bool Start(std::span<const std::uint8_t> header) override {
    decoded_ = 0;
    if (header.size() < 7) return false;
    const std::uint8_t flags = header[4];
    const unsigned id = (header[5] >> 4) & 7;
    if (id < 4) return false;
    check_ = (flags & 0x04) != 0 ? StreamCheck::kXxh32 : StreamCheck::kNone;
    block_max_ = std::uint32_t{1} << (8 + 2 * id);
    block_checksum_ = (flags & 0x10) != 0;
    skip_ = 7 + ((flags & 0x08) != 0 ? 8 : 0) + ((flags & 0x01) != 0 ? 4 : 0);
    state_ = State::kSize;
    word_ = 0;
    word_bytes_ = 0;
    return true;
  }

  Result Feed(std::span<const std::uint8_t> input, OutputBudget&) override {
    std::size_t at = 0;
    const std::size_t n = input.size();
    while (at < n) {
      if (skip_ > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, n - at));
        skip_ -= step;
        at += step;
        continue;
      }
      switch (state_) {
        case State::kSize:
        case State::kNextSize: {
          word_ |= std::uint32_t{input[at++]} << (8 * word_bytes_);
          if (++word_bytes_ < 4) break;
          const std::uint32_t word = word_;
          word_ = 0;
          word_bytes_ = 0;
          const std::uint32_t size = word & 0x7FFFFFFFu;
          if (state_ == State::kNextSize) {
            // The next block's size, or the end mark: the stored block
            // before it is as long as it said.
            return {size <= block_max_ ? Step::kEnd : Step::kFail, at};
          }
          // A frame without blocks proves nothing; a block over the
          // frame's maximum is not lz4.
          if (word == 0 || size > block_max_) return {Step::kFail, at};
          if ((word & 0x80000000u) != 0) {
            skip_ = size + (block_checksum_ ? 4 : 0);
            state_ = State::kNextSize;
            break;
          }
          block_left_ = size;
          walked_ = 0;
          produced_ = 0;
          state_ = State::kToken;
          break;
        }
        case State::kToken: {
          if (block_left_ == 0 || walked_ >= kProbeLz4Input) {
            // A block may not end after a match; a long one that held so
            // far has passed.
            return {block_left_ == 0 ? Step::kFail : Step::kEnd, at};
          }
          const std::uint8_t token = input[at++];
          Take();
          literals_ = token >> 4;
          match_ = (token & 15u) + 4;
          state_ = literals_ == 15 ? State::kLiteralMore : State::kLiterals;
          break;
        }
        case State::kLiteralMore: {
          if (block_left_ == 0) return {Step::kFail, at};
          const std::uint8_t more = input[at++];
          Take();
          literals_ += more;
          if (more != 255) state_ = State::kLiterals;
          break;
        }
        case State::kLiterals: {
          if (literals_ > block_left_) return {Step::kFail, at};
          const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(literals_, n - at));
          at += step;
          literals_ -= step;
          block_left_ -= step;
          walked_ += step;
          produced_ += step;
          if (produced_ > block_max_) return {Step::kFail, at};
          if (literals_ > 0) break;
          // The block's last sequence: its literals end it. Then its
          // checksum, and the next block's size or the end mark.
          if (block_left_ == 0) {
            skip_ = block_checksum_ ? 4 : 0;
            state_ = State::kNextSize;
            break;
          }
          state_ = State::kOffset;
          break;
        }
        case State::kOffset: {
          if (block_left_ == 0) return {Step::kFail, at};
          word_ |= std::uint32_t{input[at++]} << (8 * word_bytes_);
          Take();
          if (++word_bytes_ < 2) break;
          const std::uint32_t offset = word_;
          word_ = 0;
          word_bytes_ = 0;
          if (offset == 0 || offset > produced_) return {Step::kFail, at};
          if (match_ == 19) {
            state_ = State::kMatchMore;
            break;
          }
          produced_ += match_;
          if (produced_ > block_max_) return {Step::kFail, at};
          state_ = State::kToken;
          break;
        }
        case State::kMatchMore: {
          if (block_left_ == 0) return {Step::kFail, at};
          const std::uint8_t more = input[at++];
          Take();
          match_ += more;
          if (more == 255) break;
          produced_ += match_;
          if (produced_ > block_max_) return {Step::kFail, at};
          state_ = State::kToken;
          break;
        }
      }
    }
    // A token is decided on its first byte: one due at the end of the
    // bytes fed is decided now if the block is done or walked far enough.
    if (skip_ == 0 && state_ == State::kToken && (block_left_ == 0 || walked_ >= kProbeLz4Input)) {
      return {block_left_ == 0 ? Step::kFail : Step::kEnd, at};
    }
    return {Step::kMore, at};
  }

 private:
  enum class State { kSize, kNextSize, kToken, kLiteralMore, kLiterals, kOffset, kMatchMore };
  void Take() {
    --block_left_;
    ++walked_;
  }
  StreamCheck check_ = StreamCheck::kNone;
  std::uint32_t block_max_ = 0;
  bool block_checksum_ = false;
  std::uint64_t skip_ = 0;
  State state_ = State::kSize;
  std::uint32_t word_ = 0;
  int word_bytes_ = 0;
  std::uint64_t block_left_ = 0;
  std::uint64_t walked_ = 0;
  std::uint64_t produced_ = 0;
  std::uint64_t literals_ = 0;
  std::uint64_t match_ = 0;
};

// zstd: the candidate's frame header is replaced by one of a 128 KiB
// window without content size, checksum or dictionary, and its first block
// header is marked last, so that libzstd decodes exactly the first block;
// then the next block's header, unless the first was the last.
constexpr int kProbeZstdWindowLog = 17;

class ZstdProbe final : public StreamDecoder {
 public:
  explicit ZstdProbe(std::uint8_t* scratch) : StreamDecoder(Codec::kZstd, scratch), context_(ZSTD_createDCtx()) {
    if (context_ == nullptr) throw std::bad_alloc();
  }
  ~ZstdProbe() override { ZSTD_freeDCtx(context_); }
  bool probe() const override { return true; }
  StreamCheck check() const override { return check_; }
  std::size_t kept_bytes() const override { return ZSTD_sizeof_DCtx(context_); }

  bool Start(std::span<const std::uint8_t> header) override {
    decoded_ = 0;
    if (header.size() < 5) return false;
    const std::uint8_t descriptor = header[4];
    if ((descriptor & 0x08) != 0) return false;
    check_ = (descriptor & 0x04) != 0 ? StreamCheck::kXxh64 : StreamCheck::kNone;
    const bool single_segment = (descriptor & 0x20) != 0;
    static constexpr std::size_t kDictionaryBytes[] = {0, 1, 2, 4};
    static constexpr std::size_t kContentBytes[] = {0, 2, 4, 8};
    const std::size_t content =
        (descriptor >> 6) == 0 ? (single_segment ? 1 : 0) : kContentBytes[descriptor >> 6];
    skip_ = 5 + (single_segment ? 0 : 1) + kDictionaryBytes[descriptor & 3] + content;
    first_ = true;
    last_ = false;
    block_done_ = false;
    next_ = 0;
    next_bytes_ = 0;
    wanted_ = 5;
    ZSTD_DCtx_reset(context_, ZSTD_reset_session_and_parameters);
    ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, kProbeZstdWindowLog);
    static constexpr std::uint8_t kFrame[] = {0x28, 0xB5, 0x2F, 0xFD, 0x00,
                                              static_cast<std::uint8_t>((kProbeZstdWindowLog - 10) << 3)};
    return Decode(kFrame).step == Step::kMore;
  }

  Result Feed(std::span<const std::uint8_t> input, OutputBudget&) override {
    std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, input.size()));
    skip_ -= at;
    if (at == input.size()) return {Step::kMore, at};
    if (first_) {
      first_ = false;
      last_ = (input[at] & 1u) != 0;
      const std::uint8_t last[] = {static_cast<std::uint8_t>(input[at] | 1u)};
      const Result r = Decode(last);
      ++at;
      if (r.step != Step::kMore) return {r.step, at};
    }
    if (!block_done_) {
      const Result r = Decode(input.subspan(at));
      at += r.used;
      if (r.step != Step::kEnd) return {r.step, at};
      block_done_ = true;
      if (last_) return {Step::kEnd, at};
    }
    // The next block's header: not of the reserved type, within 128 KiB.
    while (at < input.size()) {
      next_ |= std::uint32_t{input[at++]} << (8 * next_bytes_);
      if (++next_bytes_ == 3) {
        const bool holds = ((next_ >> 1) & 3u) != 3 && (next_ >> 3) <= 128 * 1024;
        return {holds ? Step::kEnd : Step::kFail, at};
      }
    }
    return {Step::kMore, at};
  }

 private:
  // As the decoder does (streams/codecs.cc): at most the bytes the
  // library asks for next, so that a failure is placed at the end of the
  // unit it is in.
  Result Decode(std::span<const std::uint8_t> input) {
    std::size_t at = 0;
    for (;;) {
      ZSTD_inBuffer in{input.data() + at, std::min<std::size_t>(input.size() - at, wanted_), 0};
      ZSTD_outBuffer out{scratch_, kScratchBytes, 0};
      const std::size_t rc = ZSTD_decompressStream(context_, &out, &in);
      if (ZSTD_isError(rc)) return {Step::kFail, at + wanted_};
      at += in.pos;
      if (rc == 0) return {Step::kEnd, at};
      wanted_ = rc;
      if (at == input.size() && out.pos < out.size) return {Step::kMore, at};
    }
  }
  ZSTD_DCtx* context_;
  StreamCheck check_ = StreamCheck::kNone;
  std::uint64_t skip_ = 0;
  bool first_ = true;
  bool last_ = false;        // the first block is the frame's last
  bool block_done_ = false;  // the first block decoded
  std::uint32_t next_ = 0;   // the next block's header, as read so far
  int next_bytes_ = 0;
  std::size_t wanted_ = 5;
};

// bzip2: "BZh", the block size digit, a block's magic, its CRC-32, then
// the bits, high bit first, as the reference decoder reads them: the
// randomised flag, the origin pointer (within the block), the map of used
// bytes (16 ranges, then 16 bits for each used one; some byte used), the
// number of tables (2 to 6) and of selectors (at least 1), each selector
// in unary (below the number of tables), and each table's code lengths:
// a 5-bit start, then for each symbol (the used bytes and two more) steps
// of +1 or -1, staying within 1 to 20.
enum class Verdict { kHolds, kFails, kMore };

Verdict Bzip2Tables(const std::vector<std::uint8_t>& in, std::size_t& needed) {
  static constexpr std::uint8_t kBlockMagic[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  for (std::size_t i = 0; i < 6; ++i) {
    if (4 + i >= in.size()) return Verdict::kMore;
    if (in[4 + i] != kBlockMagic[i]) {
      needed = 5 + i;
      return Verdict::kFails;
    }
  }
  MsbBits<std::vector<std::uint8_t>> bits(in, 14 * 8);
  const auto take = [&](int count) { return bits.Take(count); };
  const auto fails = [&] {
    needed = bits.bytes_read();
    return Verdict::kFails;
  };
  take(1);
  const std::uint32_t origin = take(24);
  const std::uint32_t used = take(16);
  if (bits.short_input()) return Verdict::kMore;
  if (in[3] < '1' || in[3] > '9' || origin > 10 + 100000u * static_cast<std::uint32_t>(in[3] - '0') || used == 0) {
    return fails();
  }
  int symbols = 0;
  for (int range = 0; range < 16; ++range) {
    if ((used >> (15 - range) & 1u) != 0) symbols += std::popcount(take(16));
  }
  const std::uint32_t tables = take(3);
  const std::uint32_t selectors = take(15);
  if (bits.short_input()) return Verdict::kMore;
  if (symbols == 0 || tables < 2 || tables > 6 || selectors < 1) return fails();
  for (std::uint32_t s = 0; s < selectors; ++s) {
    std::uint32_t j = 0;
    while (take(1) == 1) {
      if (bits.short_input()) return Verdict::kMore;
      if (++j >= tables) return fails();
    }
    if (bits.short_input()) return Verdict::kMore;
  }
  const int alphabet = symbols + 2;
  for (std::uint32_t t = 0; t < tables; ++t) {
    int length = static_cast<int>(take(5));
    for (int i = 0; i < alphabet; ++i) {
      for (;;) {
        if (bits.short_input()) return Verdict::kMore;
        if (length < 1 || length > 20) return fails();
        if (take(1) == 0) break;
        length += take(1) == 0 ? 1 : -1;
      }
    }
  }
  if (bits.short_input()) return Verdict::kMore;
  needed = bits.bytes_read();
  return Verdict::kHolds;
}

class Bzip2Probe final : public StreamDecoder {
 public:
  explicit Bzip2Probe(std::uint8_t* scratch) : StreamDecoder(Codec::kBzip2, scratch) {}
  bool probe() const override { return true; }
  StreamCheck check() const override { return StreamCheck::kCrc32; }
  std::size_t kept_bytes() const override { return bytes_.capacity(); }

  bool Start(std::span<const std::uint8_t>) override {
    decoded_ = 0;
    bytes_.clear();
    return true;
  }

  // The tables are read again from the start as bytes come: they end
  // within kProbeBzip2Input bytes, and each reading stops at the first
  // byte that decides.
  Result Feed(std::span<const std::uint8_t> input, OutputBudget&) override {
    const std::size_t before = bytes_.size();
    const std::size_t take = std::min(input.size(), kProbeBzip2Input - before);
    bytes_.insert(bytes_.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(take));
    std::size_t needed = 0;
    const Verdict verdict = Bzip2Tables(bytes_, needed);
    if (verdict == Verdict::kMore) {
      // Tables longer than the probe reads are not taken on trust.
      if (bytes_.size() == kProbeBzip2Input) return {Step::kFail, take};
      return {Step::kMore, take};
    }
    const std::size_t used = needed > before ? needed - before : 0;
    return {verdict == Verdict::kHolds ? Step::kEnd : Step::kFail, std::min(used, take)};
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// xz: the stream header (12 bytes), then the first block's header: its
// size byte (0 is the index of a stream without blocks, which proves
// nothing), its flags (reserved bits 2 to 5 clear), and the CRC-32 of the
// header's (size + 1) * 4 bytes but the last 4.
class XzProbe final : public StreamDecoder {
 public:
  explicit XzProbe(std::uint8_t* scratch) : StreamDecoder(Codec::kXz, scratch) {}
  bool probe() const override { return true; }
  StreamCheck check() const override { return check_; }
  std::size_t kept_bytes() const override { return sizeof bytes_; }

  bool Start(std::span<const std::uint8_t> header) override {
    decoded_ = 0;
    if (header.size() < 8) return false;
    switch (header[7] & 0x0F) {
      case 0x00: check_ = StreamCheck::kNone; break;
      case 0x01: check_ = StreamCheck::kCrc32; break;
      case 0x04: check_ = StreamCheck::kCrc64; break;
      case 0x0A: check_ = StreamCheck::kSha256; break;
      default: return false;
    }
    have_ = 0;
    return true;
  }

  Result Feed(std::span<const std::uint8_t> input, OutputBudget&) override {
    std::size_t at = 0;
    while (at < input.size()) {
      bytes_[have_++] = input[at++];
      if (have_ == 13 && bytes_[12] == 0x00) return {Step::kFail, at};
      if (have_ == 14 && (bytes_[13] & 0x3C) != 0) return {Step::kFail, at};
      const std::size_t size = have_ > 12 ? (std::size_t{bytes_[12]} + 1) * 4 : 0;
      if (have_ > 12 && have_ == 12 + size) {
        const uLong crc = crc32(0, bytes_ + 12, static_cast<uInt>(size - 4));
        const std::uint32_t stored = static_cast<std::uint32_t>(bytes_[have_ - 4]) |
                                     static_cast<std::uint32_t>(bytes_[have_ - 3]) << 8 |
                                     static_cast<std::uint32_t>(bytes_[have_ - 2]) << 16 |
                                     static_cast<std::uint32_t>(bytes_[have_ - 1]) << 24;
        return {crc == stored ? Step::kEnd : Step::kFail, at};
      }
    }
    return {Step::kMore, at};
  }

 private:
  StreamCheck check_ = StreamCheck::kNone;
  std::uint8_t bytes_[12 + 1024];
  std::size_t have_ = 0;
};

}  // namespace

bool HasFirstBlockProbe(Codec codec) {
  return codec == Codec::kLz4 || codec == Codec::kZstd || codec == Codec::kBzip2 || codec == Codec::kXz;
}

std::unique_ptr<StreamDecoder> MakeFirstBlockProbe(Codec codec, std::uint8_t* scratch) {
  switch (codec) {
    case Codec::kLz4: return std::make_unique<Lz4Probe>(scratch);
    case Codec::kZstd: return std::make_unique<ZstdProbe>(scratch);
    case Codec::kBzip2: return std::make_unique<Bzip2Probe>(scratch);
    case Codec::kXz: return std::make_unique<XzProbe>(scratch);
    default: return nullptr;
  }
}

}  // namespace skorvan
