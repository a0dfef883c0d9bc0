// SPDX-License-Identifier: Apache-2.0
#include "streams/headerless.h"

#include "streams/deflate_check.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace skorvan {
namespace {

using Step = StreamDecoder::Step;
using Result = StreamDecoder::Result;

// Raw deflate through zlib's inflate with windowBits -15, stopped at every
// block boundary (Z_BLOCK) so that each block's output is counted by the
// block's type: the type is read from the 3 header bits that follow the
// boundary (zlib's data_type gives the bits of the last byte it took that
// it has not used).
class RawDeflateDecoder final : public StreamDecoder {
 public:
  explicit RawDeflateDecoder(std::uint8_t* scratch) : StreamDecoder(Codec::kDeflate, scratch) {
    std::memset(&stream_, 0, sizeof stream_);
    if (inflateInit2(&stream_, -15) != Z_OK) throw std::bad_alloc();
  }
  ~RawDeflateDecoder() override { inflateEnd(&stream_); }

  bool Start(std::span<const std::uint8_t>) override {
    decoded_ = 0;
    inflateReset(&stream_);
    phase_ = Phase::kData;
    type_ = 2;  // a candidate starts with a dynamic block
    pending_ = false;
    huffman_ = 0;
    in_ = 0;
    last_byte_ = 0;
    adler_ = adler32(0, nullptr, 0);
    crc_ = crc32(0, nullptr, 0);
    taken_ = 0;
    trailer_length_ = 0;
    check_ = StreamCheck::kNone;
    return true;
  }
  StreamCheck check() const override { return check_; }
  std::size_t kept_bytes() const override { return 44 * 1024; }
  std::uint64_t counted() const override { return decoded_ > in_ ? huffman_ : 0; }
  bool ended() const override { return phase_ == Phase::kTrailer; }
  std::uint64_t unused_tail() const override { return taken_ - trailer_length_; }

  Result Feed(std::span<const std::uint8_t> input, OutputBudget& budget) override {
    if (phase_ == Phase::kTrailer) return TakeTrailer(input, 0);
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    if (pending_ && !ReadType(input)) return {Step::kMore, input.size()};
    for (;;) {
      const std::size_t before = input.size() - stream_.avail_in;
      if (budget.exhausted()) return {Step::kLimit, before};
      stream_.next_out = scratch_;
      stream_.avail_out = static_cast<uInt>(kScratchBytes);
      const int rc = inflate(&stream_, Z_BLOCK);
      const std::size_t produced = kScratchBytes - stream_.avail_out;
      const std::size_t used = input.size() - stream_.avail_in;
      in_ += used - before;
      if (used > 0) last_byte_ = input[used - 1];
      if (produced > 0) {
        Count(produced, budget);
        if (type_ != 0) huffman_ += produced;
        adler_ = adler32(adler_, scratch_, static_cast<uInt>(produced));
        crc_ = crc32(crc_, scratch_, static_cast<uInt>(produced));
      }
      if (rc == Z_STREAM_END) {
        if (huffman_ < kHeaderlessMinimumOutput || decoded_ <= in_) return {Step::kFail, used};
        phase_ = Phase::kTrailer;
        return TakeTrailer(input.subspan(used), used);
      }
      if (rc == Z_MEM_ERROR) return {Step::kLimit, used};
      if (rc != Z_OK && rc != Z_BUF_ERROR) return {Step::kFail, used};
      if ((stream_.data_type & 128) != 0) {
        // A block ended: the next one's type decides how its output counts.
        pending_ = true;
        value_ = static_cast<unsigned>(last_byte_) >> (8 - (stream_.data_type & 7));
        count_ = static_cast<unsigned>(stream_.data_type & 7);
        if (!ReadType(input)) return {Step::kMore, input.size()};
      }
      if (stream_.avail_in == 0 && stream_.avail_out != 0) return {Step::kMore, used};
      if (rc == Z_BUF_ERROR && produced == 0 && used == before) return {Step::kFail, used};
    }
  }

 private:
  enum class Phase { kData, kTrailer };

  // Completes the next block's header bits from the input not yet taken
  // (looked at, not consumed); false when it has run out first.
  bool ReadType(std::span<const std::uint8_t> input) {
    std::size_t at = input.size() - stream_.avail_in;
    while (count_ < 3 && at < input.size()) {
      value_ |= static_cast<unsigned>(input[at++]) << count_;
      count_ += 8;
    }
    if (count_ < 3) return false;
    type_ = (value_ >> 1) & 3;
    pending_ = false;
    return true;
  }

  // Takes up to 8 bytes after the stream's end and judges them as a zlib
  // or gzip trailer; `used` bytes of this input were taken before them.
  Result TakeTrailer(std::span<const std::uint8_t> rest, std::size_t used) {
    std::size_t at = 0;
    while (taken_ < 8 && at < rest.size()) trailer_[taken_++] = rest[at++];
    if (taken_ >= 4) {
      const std::uint32_t big = std::uint32_t{trailer_[0]} << 24 | std::uint32_t{trailer_[1]} << 16 |
                                std::uint32_t{trailer_[2]} << 8 | trailer_[3];
      if (big == adler_) {
        check_ = StreamCheck::kAdler32;
        trailer_length_ = 4;
        return {Step::kEnd, used + at};
      }
    }
    if (taken_ < 8) return {Step::kMore, used + at};
    const auto le = [&](int i) {
      return std::uint32_t{trailer_[i]} | std::uint32_t{trailer_[i + 1]} << 8 |
             std::uint32_t{trailer_[i + 2]} << 16 | std::uint32_t{trailer_[i + 3]} << 24;
    };
    if (le(0) == crc_ && le(4) == static_cast<std::uint32_t>(decoded_)) {
      check_ = StreamCheck::kCrc32;
      trailer_length_ = 8;
    }
    return {Step::kEnd, used + at};
  }

  z_stream stream_;
  Phase phase_ = Phase::kData;
  unsigned type_ = 2;         // the type of the block being decoded
  bool pending_ = false;      // the next block's type is not known yet
  unsigned value_ = 0, count_ = 0;  // its header bits so far
  std::uint64_t huffman_ = 0;  // output of fixed and dynamic blocks
  std::uint64_t in_ = 0;       // bytes taken by inflate
  std::uint8_t last_byte_ = 0;
  uLong adler_ = 0, crc_ = 0;
  std::uint8_t trailer_[8] = {};
  std::uint64_t taken_ = 0;    // bytes after the end looked at
  std::uint64_t trailer_length_ = 0;
  StreamCheck check_ = StreamCheck::kNone;
};

// LZMA-alone through liblzma. The dictionary the decoder is given is the
// header's, made no larger than needed: a stream never refers further back
// than its output so far, so where the size is declared a dictionary of
// that size (a power of two at least, so that the decoder's buffer is kept
// from candidate to candidate) decodes exactly what the header's would.
// Past kLzmaDictionaryMax (32 MiB) it is cut there; a stream that fails
// after more output than that may have needed the rest: `limit`.
class LzmaAloneDecoder final : public StreamDecoder {
 public:
  explicit LzmaAloneDecoder(std::uint8_t* scratch) : StreamDecoder(Codec::kLzma, scratch) {}
  ~LzmaAloneDecoder() override { lzma_end(&stream_); }
  bool Start(std::span<const std::uint8_t> header) override {
    decoded_ = 0;
    in_ = 0;
    zero_run_ = 0;
    if (header.size() < kHeaderBytes) return false;
    std::memcpy(header_, header.data(), kHeaderBytes);
    std::uint64_t dictionary = std::uint64_t{header_[1]} | std::uint64_t{header_[2]} << 8 |
                               std::uint64_t{header_[3]} << 16 | std::uint64_t{header_[4]} << 24;
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = size << 8 | header_[5 + i];
    std::uint64_t needed = dictionary;
    if (size != ~std::uint64_t{0}) {
      std::uint64_t power = 4096;
      while (power < size) power <<= 1;
      needed = std::min(dictionary, power);
    }
    cut_ = needed > kLzmaDictionaryMax;
    if (cut_) needed = kLzmaDictionaryMax;
    for (int i = 0; i < 4; ++i) header_[1 + i] = static_cast<std::uint8_t>(needed >> (8 * i));
    dictionary_ = needed;
    // What the decoder takes: the dictionary and the literal coder's
    // probabilities (0x300 << (lc + lp) of 2 bytes), and a little more;
    // the finder's shared bound caps liblzma's limit, past which the
    // stream is `limit`.
    const unsigned lc_lp = header_[0] % 9 + header_[0] / 9 % 5;
    const std::uint64_t limit = std::clamp<std::uint64_t>(allowance_, 1, kXzMemoryLimit);
    declared_ = static_cast<std::size_t>(
        std::min<std::uint64_t>(limit, needed + (std::uint64_t{0x300} << lc_lp) * 2 + (64u << 10)));
    // Set up again on the same lzma_stream, which keeps its allocations.
    if (lzma_alone_decoder(&stream_, limit) != LZMA_OK) throw std::bad_alloc();
    return true;
  }
  std::size_t declared_bytes() const override { return declared_; }
  StreamCheck check() const override { return StreamCheck::kNone; }
  std::size_t kept_bytes() const override { return static_cast<std::size_t>(lzma_memusage(&stream_)); }
  std::uint64_t counted() const override { return decoded_ > in_ ? decoded_ : 0; }
  Result Feed(std::span<const std::uint8_t> input, OutputBudget& budget) override {
    // The header's bytes go in as rewritten.
    std::size_t at = 0;
    if (in_ < kHeaderBytes) {
      const std::size_t n = std::min<std::size_t>(kHeaderBytes - static_cast<std::size_t>(in_), input.size());
      const Result r = Run(std::span<const std::uint8_t>(header_ + in_, n), budget);
      if (r.step != Step::kMore) return r;
      at = n;
    }
    const Result r = Run(input.subspan(at), budget);
    // The range coder's bytes (from its first, 0, on) hold no run of
    // kLzmaZeroRun zero bytes: real encoders' output never has one (their
    // longest in the tests is 2), while zero-filled data behind a header
    // decodes as literal zeros for as long as the zeros last.
    for (std::size_t i = at; i < at + r.used; ++i) {
      zero_run_ = input[i] == 0 ? zero_run_ + 1 : 0;
      if (zero_run_ >= kLzmaZeroRun) return {Step::kFail, i + 1};
    }
    return {r.step, at + r.used};
  }

 private:
  static constexpr std::size_t kHeaderBytes = 13;
  static constexpr std::uint64_t kLzmaDictionaryMax = 32u << 20;

  Result Run(std::span<const std::uint8_t> input, OutputBudget& budget) {
    stream_.next_in = input.data();
    stream_.avail_in = input.size();
    std::size_t before = 0;
    for (;;) {
      if (budget.exhausted()) return {Step::kLimit, before};
      stream_.next_out = scratch_;
      stream_.avail_out = kScratchBytes;
      const lzma_ret rc = lzma_code(&stream_, LZMA_RUN);
      Count(kScratchBytes - stream_.avail_out, budget);
      const std::size_t used = input.size() - stream_.avail_in;
      in_ += used - before;
      before = used;
      if (rc == LZMA_STREAM_END) {
        const bool claimed = decoded_ >= kHeaderlessMinimumOutput && decoded_ > in_;
        return {claimed ? Step::kEnd : Step::kFail, used};
      }
      if (rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR) return {Step::kLimit, used};
      if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) {
        return {cut_ && decoded_ > dictionary_ ? Step::kLimit : Step::kFail, used};
      }
      if (stream_.avail_in == 0 && stream_.avail_out != 0) return {Step::kMore, used};
    }
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::size_t declared_ = 0;
  std::uint8_t header_[kHeaderBytes] = {};
  std::uint64_t in_ = 0;  // bytes taken, the header's included
  std::uint64_t dictionary_ = 0;
  bool cut_ = false;
  unsigned zero_run_ = 0;
};

// The probe's decoder, one a thread, set up again for each probe.
struct LzmaProbeState {
  lzma_stream stream = LZMA_STREAM_INIT;
  ~LzmaProbeState() { lzma_end(&stream); }
};

}  // namespace

bool LzmaAloneProbe(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kHeaderBytes = 13;
  if (bytes.size() < kHeaderBytes) return true;
  thread_local LzmaProbeState state;
  lzma_stream& stream = state.stream;
  if (lzma_alone_decoder(&stream, kXzMemoryLimit) != LZMA_OK) return true;
  std::uint8_t header[kHeaderBytes];
  std::memcpy(header, bytes.data(), kHeaderBytes);
  header[1] = 0;
  header[2] = 0x10;  // 4 KiB
  header[3] = 0;
  header[4] = 0;
  std::uint8_t out[kHeaderlessMinimumOutput];
  stream.next_out = out;
  stream.avail_out = sizeof out;
  for (const std::span<const std::uint8_t> piece : {std::span<const std::uint8_t>(header, kHeaderBytes),
                                                    bytes.subspan(kHeaderBytes)}) {
    stream.next_in = piece.data();
    stream.avail_in = piece.size();
    const lzma_ret rc = lzma_code(&stream, LZMA_RUN);
    if (stream.avail_out == 0) return true;  // the minimum reached
    if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) return false;  // failed, or ended short
  }
  return true;
}

std::unique_ptr<StreamDecoder> MakeRawDeflateDecoder(std::uint8_t* scratch) {
  return std::make_unique<RawDeflateDecoder>(scratch);
}

std::unique_ptr<StreamDecoder> MakeLzmaAloneDecoder(std::uint8_t* scratch) {
  return std::make_unique<LzmaAloneDecoder>(scratch);
}

}  // namespace skorvan
