// SPDX-License-Identifier: Apache-2.0
#include "streams/codecs.h"

#include <bzlib.h>
#include <lz4frame.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "streams/byte_space.h"
#include "streams/headerless.h"
#include "streams/msb_bits.h"
#include "streams/zip_member.h"

namespace skorvan {

std::string_view CodecName(Codec codec) {
  switch (codec) {
    case Codec::kGzip: return "gzip";
    case Codec::kZlib: return "zlib";
    case Codec::kXz: return "xz";
    case Codec::kBzip2: return "bzip2";
    case Codec::kZstd: return "zstd";
    case Codec::kLz4: return "lz4";
    case Codec::kZip: return "zip";
    case Codec::kDeflate: return "deflate";
    case Codec::kLzma: return "lzma";
  }
  return "?";
}

std::string_view CheckName(StreamCheck check) {
  switch (check) {
    case StreamCheck::kNone: return "none";
    case StreamCheck::kCrc32: return "crc32";
    case StreamCheck::kAdler32: return "adler32";
    case StreamCheck::kCrc64: return "crc64";
    case StreamCheck::kSha256: return "sha256";
    case StreamCheck::kXxh64: return "xxh64";
    case StreamCheck::kXxh32: return "xxh32";
  }
  return "?";
}

namespace {

using Step = StreamDecoder::Step;
using Result = StreamDecoder::Result;

// What zlib's inflate holds: its state and a window of 32 KiB.
constexpr std::size_t kInflaterBytes = 44 * 1024;

// zlib's inflate in one of its three framings: gzip (windowBits 31), zlib
// (15) or raw deflate (-15, for zip members). One z_stream is set up once
// and reset for each candidate.
class Inflater {
 public:
  explicit Inflater(int window_bits) : window_bits_(window_bits) {
    std::memset(&stream_, 0, sizeof stream_);
    if (inflateInit2(&stream_, window_bits) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  void Reset() { inflateReset2(&stream_, window_bits_); }

  // Inflates `input` into `scratch`; `on_output` sees each piece of output.
  // kEnd: the deflate stream (with its trailer, for gzip and zlib) ended and
  // zlib's own check of the trailer passed.
  template <typename OnOutput>
  Result Run(std::span<const std::uint8_t> input, std::uint8_t* scratch, OutputBudget& budget,
             const OnOutput& on_output) {
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    for (;;) {
      if (budget.exhausted()) return {Step::kLimit, input.size() - stream_.avail_in};
      stream_.next_out = scratch;
      stream_.avail_out = static_cast<uInt>(kScratchBytes);
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = kScratchBytes - stream_.avail_out;
      if (produced > 0) on_output(scratch, produced);
      const std::size_t used = input.size() - stream_.avail_in;
      if (rc == Z_STREAM_END) return {Step::kEnd, used};
      if (rc == Z_MEM_ERROR) return {Step::kLimit, used};
      if (rc != Z_OK && rc != Z_BUF_ERROR) return {Step::kFail, used};
      // Every byte taken and no output pending: the stream goes on.
      if (stream_.avail_in == 0 && stream_.avail_out != 0) return {Step::kMore, used};
      if (rc == Z_BUF_ERROR && produced == 0) return {Step::kFail, used};
    }
  }

 private:
  z_stream stream_;
  int window_bits_;
};

class GzipDecoder final : public StreamDecoder {
 public:
  GzipDecoder(Codec codec, std::uint8_t* scratch)
      : StreamDecoder(codec, scratch), inflater_(codec == Codec::kGzip ? 31 : 15) {}
  bool Start(std::span<const std::uint8_t>) override {
    decoded_ = 0;
    inflater_.Reset();
    return true;
  }
  Result Feed(std::span<const std::uint8_t> input, OutputBudget& budget) override {
    return inflater_.Run(input, scratch_, budget,
                         [&](const std::uint8_t*, std::size_t n) { Count(n, budget); });
  }
  StreamCheck check() const override {
    return codec() == Codec::kGzip ? StreamCheck::kCrc32 : StreamCheck::kAdler32;
  }
  std::size_t kept_bytes() const override { return kInflaterBytes; }

 private:
  Inflater inflater_;
};

// A zip member stored with deflate: its framing (streams/zip_member.h)
// around raw deflate data.
class ZipDecoder final : public StreamDecoder {
 public:
  explicit ZipDecoder(std::uint8_t* scratch) : StreamDecoder(Codec::kZip, scratch), inflater_(-15) {}
  bool Start(std::span<const std::uint8_t>) override {
    decoded_ = 0;
    inflater_.Reset();
    member_.Reset();
    phase_ = Phase::kHeader;
    crc_ = crc32(0, nullptr, 0);
    compressed_ = 0;
    return true;
  }
  StreamCheck check() const override { return StreamCheck::kCrc32; }
  std::size_t kept_bytes() const override { return kInflaterBytes; }

  Result Feed(std::span<const std::uint8_t> input, OutputBudget& budget) override {
    std::size_t at = 0;
    while (at < input.size()) {
      const std::span<const std::uint8_t> rest = input.subspan(at);
      switch (phase_) {
        case Phase::kHeader: {
          const ZipMember::Taken taken = member_.TakeHeader(rest);
          at += taken.used;
          if (taken.verdict == ZipMember::Verdict::kFail) return {Step::kFail, at};
          if (taken.verdict == ZipMember::Verdict::kDone) phase_ = Phase::kData;
          break;
        }
        case Phase::kData: {
          const Result r = inflater_.Run(rest, scratch_, budget, [&](const std::uint8_t* p, std::size_t n) {
            Count(n, budget);
            crc_ = crc32(crc_, p, static_cast<uInt>(n));
          });
          compressed_ += r.used;
          at += r.used;
          if (r.step == Step::kMore) break;
          if (r.step != Step::kEnd) return {r.step, at};
          if (!member_.has_descriptor()) return {member_.HeaderMatches(Sums()) ? Step::kEnd : Step::kFail, at};
          phase_ = Phase::kDescriptor;
          break;
        }
        case Phase::kDescriptor: {
          const ZipMember::Taken taken = member_.TakeDescriptor(rest, Sums());
          at += taken.used;
          if (taken.verdict == ZipMember::Verdict::kMore) break;
          return {taken.verdict == ZipMember::Verdict::kDone ? Step::kEnd : Step::kFail, at};
        }
      }
    }
    return {Step::kMore, at};
  }

 private:
  enum class Phase { kHeader, kData, kDescriptor };
  ZipDataSums Sums() const { return {static_cast<std::uint32_t>(crc_), compressed_, decoded_}; }

  Inflater inflater_;
  ZipMember member_;
  Phase phase_ = Phase::kHeader;
  uLong crc_ = 0;
  std::uint64_t compressed_ = 0;
};

class XzDecoder final : public StreamDecoder {
 public:
  explicit XzDecoder(std::uint8_t* scratch) : StreamDecoder(Codec::kXz, scratch) {}
  ~XzDecoder() override { lzma_end(&stream_); }
  bool Start(std::span<const std::uint8_t> header) override {
    decoded_ = 0;
    if (header.size() < 8) return false;
    switch (header[7] & 0x0F) {
      case LZMA_CHECK_NONE: check_ = StreamCheck::kNone; break;
      case LZMA_CHECK_CRC32: check_ = StreamCheck::kCrc32; break;
      case LZMA_CHECK_CRC64: check_ = StreamCheck::kCrc64; break;
      case LZMA_CHECK_SHA256: check_ = StreamCheck::kSha256; break;
      default: return false;
    }
    // Reinitialising the same lzma_stream reuses its allocations.
    const std::uint64_t limit = std::clamp<std::uint64_t>(allowance_, 1, kXzMemoryLimit);
    if (lzma_stream_decoder(&stream_, limit, 0) != LZMA_OK) throw std::bad_alloc();
    declared_ = static_cast<std::size_t>(limit);
    // The first block header, its size in its first byte (0 begins the
    // index of a stream of no block), tells the dictionary.
    later_ = {};
    consumed_ = 0;
    block_header_.clear();
    block_header_end_ = header.size() > 12 && header[12] != 0 ? 12 + (std::uint64_t{header[12]} + 1) * 4 : ~0ull;
    return true;
  }
  // What liblzma may take: its limit (the dictionary is read later).
  std::size_t declared_bytes() const override { return declared_; }
  LaterBound later_bound() const override { return later_; }
  StreamCheck check() const override { return check_; }
  std::size_t kept_bytes() const override { return static_cast<std::size_t>(lzma_memusage(&stream_)); }
  Result Feed(std::span<const std::uint8_t> input, OutputBudget& budget) override {
    if (consumed_ < block_header_end_) TakeBlockHeader(input);
    consumed_ += input.size();
    stream_.next_in = input.data();
    stream_.avail_in = input.size();
    for (;;) {
      if (budget.exhausted()) return {Step::kLimit, input.size() - stream_.avail_in};
      stream_.next_out = scratch_;
      stream_.avail_out = kScratchBytes;
      const lzma_ret rc = lzma_code(&stream_, LZMA_RUN);
      Count(kScratchBytes - stream_.avail_out, budget);
      const std::size_t used = input.size() - stream_.avail_in;
      if (rc == LZMA_STREAM_END) return {Step::kEnd, used};
      if (rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR) return {Step::kLimit, used};
      if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) return {Step::kFail, used};
      if (stream_.avail_in == 0 && stream_.avail_out != 0) return {Step::kMore, used};
    }
  }

 private:
  // What a stream may need past its first block header, beside that
  // block's filters: its index of blocks (about 16 bytes a block).
  static constexpr std::size_t kIndexHeadroom = 1u << 20;

  // Gathers the first block header from the input's bytes (`input` starts
  // at consumed_); once whole, the memory its filters need, plus the
  // headroom, becomes the bound from its end on, and liblzma's limit.
  void TakeBlockHeader(std::span<const std::uint8_t> input) {
    for (std::size_t i = 0; i < input.size() && consumed_ + i < block_header_end_; ++i) {
      if (consumed_ + i >= 12) block_header_.push_back(input[i]);
    }
    if (block_header_.size() != block_header_end_ - 12) return;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 0;
    block.check = static_cast<lzma_check>(CheckId());
    block.header_size = lzma_block_header_size_decode(block_header_[0]);
    block.filters = filters;
    if (lzma_block_header_decode(&block, nullptr, block_header_.data()) != LZMA_OK) return;
    const std::uint64_t need = lzma_raw_decoder_memusage(filters);
    for (std::size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) free(filters[i].options);
    if (need == UINT64_MAX || need + kIndexHeadroom >= declared_) return;
    later_ = {block_header_end_, static_cast<std::size_t>(need + kIndexHeadroom)};
    // Past this point the decoder keeps to the bound: a later block that
    // asks for more is `limit`.
    lzma_memlimit_set(&stream_, need + kIndexHeadroom);
  }
  unsigned CheckId() const {
    switch (check_) {
      case StreamCheck::kCrc32: return LZMA_CHECK_CRC32;
      case StreamCheck::kCrc64: return LZMA_CHECK_CRC64;
      case StreamCheck::kSha256: return LZMA_CHECK_SHA256;
      default: return LZMA_CHECK_NONE;
    }
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
  StreamCheck check_ = StreamCheck::kNone;
  std::size_t declared_ = 0;
  LaterBound later_;
  std::uint64_t consumed_ = 0;  // input bytes handed to Feed since Start
  std::uint64_t block_header_end_ = ~0ull;
  std::vector<std::uint8_t> block_header_;
};

class Bzip2Decoder final : public StreamDecoder {
 public:
  explicit Bzip2Decoder(std::uint8_t* scratch) : StreamDecoder(Codec::kBzip2, scratch) {
    std::memset(&stream_, 0, sizeof stream_);
  }
  ~Bzip2Decoder() override { End(); }
  bool Start(std::span<const std::uint8_t> header) override {
    decoded_ = 0;
    // The state for blocks of the header's size digit ('1' to '9': 100k to
    // 900k): four bytes a block byte and the tables.
    const std::size_t digit = header.size() > 3 && header[3] >= '1' && header[3] <= '9' ? header[3] - '0' : 9;
    declared_ = digit * 400'000 + 100'000;
    refused_ = declared_ > allowance_;
    End();
    std::memset(&stream_, 0, sizeof stream_);
    const int rc = BZ2_bzDecompressInit(&stream_, 0, 0);
    if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
    open_ = rc == BZ_OK;
    return open_;
  }
  StreamCheck check() const override { return StreamCheck::kCrc32; }
  // The state of a stream of 900k blocks, the largest, while one is open.
  std::size_t kept_bytes() const override { return open_ ? 3'700'000 : 0; }
  std::size_t declared_bytes() const override { return open_ ? declared_ : 0; }
  Result Feed(std::span<const std::uint8_t> input, OutputBudget& budget) override {
    if (refused_) return {Step::kLimit, 0};
    stream_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(input.data()));
    stream_.avail_in = static_cast<unsigned>(input.size());
    for (;;) {
      if (budget.exhausted()) return {Step::kLimit, input.size() - stream_.avail_in};
      stream_.next_out = reinterpret_cast<char*>(scratch_);
      stream_.avail_out = static_cast<unsigned>(kScratchBytes);
      const int rc = BZ2_bzDecompress(&stream_);
      Count(kScratchBytes - stream_.avail_out, budget);
      const std::size_t used = input.size() - stream_.avail_in;
      if (rc == BZ_STREAM_END) return {Step::kEnd, used};
      if (rc == BZ_MEM_ERROR) return {Step::kLimit, used};
      if (rc != BZ_OK) return {Step::kFail, used};
      if (stream_.avail_in == 0 && stream_.avail_out != 0) return {Step::kMore, used};
    }
  }

 private:
  void End() {
    if (open_) BZ2_bzDecompressEnd(&stream_);
    open_ = false;
  }
  bz_stream stream_;
  bool open_ = false;
  std::size_t declared_ = 0;
};

// What a zstd decoder holds beside its window: two blocks of 128 KiB, its
// tables and state.
constexpr std::size_t kZstdStateBytes = 512 * 1024;
// The smallest window a frame may declare (1 KiB).
constexpr int kZstdWindowLogMin = 10;
// The bytes a frame header is read from first: the magic and descriptor.
constexpr std::size_t kZstdFirstWanted = 5;

// The base-2 logarithm of the window a zstd frame header declares, rounded
// up (at least kZstdWindowLogMin): from its window descriptor, or from its
// content size for a single-segment frame; 0 where the header's bytes at
// hand do not hold it.
int DeclaredWindowLog(std::span<const std::uint8_t> header) {
  if (header.size() < 6) return 0;
  const std::uint8_t descriptor = header[4];
  std::uint64_t window = 0;
  if ((descriptor & 0x20) == 0) {
    const std::uint8_t wd = header[5];
    const std::uint64_t base = std::uint64_t{1} << (10 + (wd >> 3));
    window = base + (base / 8) * (wd & 7u);
  } else {
    static constexpr std::size_t kDictionaryBytes[] = {0, 1, 2, 4};
    static constexpr std::size_t kContentBytes[] = {1, 2, 4, 8};
    const std::size_t at = 5 + kDictionaryBytes[descriptor & 3];
    const std::size_t bytes = kContentBytes[descriptor >> 6];
    if (header.size() < at + bytes) return 0;
    for (std::size_t i = bytes; i-- > 0;) window = window << 8 | header[at + i];
    if (bytes == 2) window += 256;
  }
  int log = kZstdWindowLogMin;
  while (log < 63 && (std::uint64_t{1} << log) < window) ++log;
  return log;
}

class ZstdDecoder final : public StreamDecoder {
 public:
  explicit ZstdDecoder(std::uint8_t* scratch) : StreamDecoder(Codec::kZstd, scratch), context_(ZSTD_createDCtx()) {
    if (context_ == nullptr) throw std::bad_alloc();
  }
  ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }
  bool Start(std::span<const std::uint8_t> header) override {
    decoded_ = 0;
    if (header.size() < 5) return false;
    check_ = (header[4] & 0x04) != 0 ? StreamCheck::kXxh64 : StreamCheck::kNone;
    ZSTD_DCtx_reset(context_, ZSTD_reset_session_and_parameters);
    // The window the frame declares, where its header holds it; else the
    // largest window within the allowance. With the library's two blocks
    // and state beside it.
    const int declared_log = DeclaredWindowLog(header);
    int window_log = declared_log > 0 ? std::min(declared_log, kZstdWindowLogMax + 1) : kZstdWindowLogMax;
    while (declared_log == 0 && window_log > kZstdWindowLogMin &&
           (std::size_t{1} << window_log) + kZstdStateBytes > allowance_) {
      --window_log;
    }
    refused_ = window_log > kZstdWindowLogMax || (std::size_t{1} << window_log) + kZstdStateBytes > allowance_;
    declared_ = refused_ ? 0 : (std::size_t{1} << window_log) + kZstdStateBytes;
    ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, std::min(window_log, kZstdWindowLogMax));
    wanted_ = kZstdFirstWanted;
    return true;
  }
  // What the library may take: the largest window allowed.
  std::size_t declared_bytes() const override { return declared_; }
  StreamCheck check() const override { return check_; }
  std::size_t kept_bytes() const override { return ZSTD_sizeof_DCtx(context_); }
  Result Feed(std::span<const std::uint8_t> input, OutputBudget& budget) override {
    if (refused_) return {Step::kLimit, 0};
    std::size_t at = 0;
    for (;;) {
      if (budget.exhausted()) return {Step::kLimit, at};
      // At most the bytes the library asks for next (a header, or a block
      // and the next block's header): a frame that fails is then known
      // to end where that unit ends, however the input is split.
      ZSTD_inBuffer in{input.data() + at, std::min<std::size_t>(input.size() - at, wanted_), 0};
      ZSTD_outBuffer out{scratch_, kScratchBytes, 0};
      const std::size_t rc = ZSTD_decompressStream(context_, &out, &in);
      if (ZSTD_isError(rc)) {
        const ZSTD_ErrorCode code = ZSTD_getErrorCode(rc);
        const bool limit = code == ZSTD_error_frameParameter_windowTooLarge || code == ZSTD_error_memory_allocation;
        if (limit) return {Step::kLimit, at};
        return {Step::kFail, at + wanted_};
      }
      at += in.pos;
      Count(out.pos, budget);
      if (rc == 0) return {Step::kEnd, at};
      wanted_ = rc;
      if (at == input.size() && out.pos < out.size) return {Step::kMore, at};
    }
  }

 private:
  ZSTD_DCtx* context_;
  StreamCheck check_ = StreamCheck::kNone;
  std::size_t declared_ = 0;
  std::size_t wanted_ = kZstdFirstWanted;  // the bytes the library asks for next
};

// The bytes a frame header is read from first: the shortest header.
constexpr std::size_t kLz4FirstWanted = 7;

class Lz4Decoder final : public StreamDecoder {
 public:
  explicit Lz4Decoder(std::uint8_t* scratch) : StreamDecoder(Codec::kLz4, scratch) {
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context_, LZ4F_VERSION))) throw std::bad_alloc();
  }
  ~Lz4Decoder() override { LZ4F_freeDecompressionContext(context_); }
  bool Start(std::span<const std::uint8_t> header) override {
    decoded_ = 0;
    if (header.size() < 6) return false;
    check_ = (header[4] & 0x04) != 0 ? StreamCheck::kXxh32 : StreamCheck::kNone;
    // The frame's largest block (BD bits 6-4: 4 to 7 for 64 KiB to 4 MiB;
    // the candidate test allows no other). Output space for a whole block
    // lets the library decode into it directly instead of into a buffer of
    // its own and copying out from there, as the lz4 tool decodes.
    const unsigned id = (header[5] >> 4) & 7;
    block_bytes_ = id >= 4 ? std::size_t{1} << (8 + 2 * id) : kScratchBytes;
    // The library's buffers for blocks of that size, once the frame's
    // header has passed: a block's input and output (and 128 KiB of
    // history for linked blocks). They are kept, and only ever grow.
    library_bytes_ = std::max(library_bytes_, 2 * block_bytes_ + 128 * 1024 + 4);
    refused_ = declared_bytes() > allowance_;
    LZ4F_resetDecompressionContext(context_);
    wanted_ = kLz4FirstWanted;
    return true;
  }
  StreamCheck check() const override { return check_; }
  std::size_t kept_bytes() const override { return library_bytes_ + block_.size(); }
  std::size_t declared_bytes() const override { return 3 * block_bytes_ + 128 * 1024 + 4; }
  Result Feed(std::span<const std::uint8_t> input, OutputBudget& budget) override {
    if (refused_) return {Step::kLimit, 0};
    std::size_t at = 0;
    for (;;) {
      if (budget.exhausted()) return {Step::kLimit, at};
      // Near the budget's end (a probe past the run's cap), the shared
      // scratch: the output of one call stays small.
      std::uint8_t* out = scratch_;
      std::size_t room = kScratchBytes;
      if (block_bytes_ > kScratchBytes && budget.cap - budget.used >= block_bytes_) {
        out = block_.Room(block_bytes_);
        room = block_bytes_;
      }
      std::size_t out_size = room;
      // At most the bytes the library asks for next (a header, or a block
      // and the next block's size): a frame that fails is then known to
      // end where that unit ends, however the input is split.
      std::size_t in_size = std::min(input.size() - at, wanted_);
      const std::size_t rc = LZ4F_decompress(context_, out, &out_size, input.data() + at, &in_size, nullptr);
      if (LZ4F_isError(rc)) return {Step::kFail, at + wanted_};
      at += in_size;
      Count(out_size, budget);
      if (rc == 0) return {Step::kEnd, at};
      wanted_ = rc;
      if (at == input.size() && out_size < room) return {Step::kMore, at};
    }
  }

 private:
  LZ4F_dctx* context_ = nullptr;
  StreamCheck check_ = StreamCheck::kNone;
  std::size_t block_bytes_ = kScratchBytes;
  std::size_t library_bytes_ = 0;
  ByteSpace block_;  // output space for whole blocks, once a frame needs it
  std::size_t wanted_ = kLz4FirstWanted;  // the bytes the library asks for next
};

// Two pieces of input read as one.
class Joined {
 public:
  Joined(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) : a_(a), b_(b) {}
  std::size_t size() const { return a_.size() + b_.size(); }
  std::uint8_t operator[](std::size_t i) const { return i < a_.size() ? a_[i] : b_[i - a_.size()]; }
  std::uint32_t Le(std::size_t at, int bytes) const {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | (*this)[at + static_cast<std::size_t>(i)];
    return value;
  }

 private:
  std::span<const std::uint8_t> a_, b_;
};

// xz: the stream header (12 bytes), then a block header of (b + 1) * 4
// bytes (its flags, the next byte, with reserved bits 2 to 5 clear) ending
// in the CRC-32 of the rest, or 0x00 for the index of a stream without
// blocks.
FirstBlock XzFirstBlock(const Joined& in) {
  if (in.size() < 13) return FirstBlock::kNotAtHand;
  if (in[12] == 0x00) return FirstBlock::kHolds;
  // The block flags' reserved bits (2 to 5) are zero: a cheap test before
  // the CRC-32 of up to 1 KiB.
  if (in.size() < 14) return FirstBlock::kNotAtHand;
  if ((in[13] & 0x3C) != 0) return FirstBlock::kFails;
  const std::size_t size = (std::size_t{in[12]} + 1) * 4;
  if (in.size() < 12 + size) return FirstBlock::kNotAtHand;
  std::uint8_t header[1024];
  for (std::size_t i = 0; i < size; ++i) header[i] = in[12 + i];
  const uLong crc = crc32(0, header, static_cast<uInt>(size - 4));
  return crc == in.Le(12 + size - 4, 4) ? FirstBlock::kHolds : FirstBlock::kFails;
}

// zstd: magic, frame header descriptor (reserved bit 3 clear), window
// descriptor unless single-segment, dictionary id, content size; then the
// first block header, 3 bytes: last, type (3 is reserved), size.
FirstBlock ZstdFirstBlock(const Joined& in) {
  if (in.size() < 5) return FirstBlock::kNotAtHand;
  const std::uint8_t descriptor = in[4];
  if ((descriptor & 0x08) != 0) return FirstBlock::kFails;
  const bool single_segment = (descriptor & 0x20) != 0;
  static constexpr std::size_t kDictionaryBytes[] = {0, 1, 2, 4};
  static constexpr std::size_t kContentBytes[] = {0, 2, 4, 8};
  const std::size_t content = (descriptor >> 6) == 0 ? (single_segment ? 1 : 0) : kContentBytes[descriptor >> 6];
  const std::size_t at = 5 + (single_segment ? 0 : 1) + kDictionaryBytes[descriptor & 3] + content;
  if (in.size() < at + 3) return FirstBlock::kNotAtHand;
  const std::uint32_t block = in.Le(at, 3);
  const unsigned type = (block >> 1) & 3;
  return type != 3 && (block >> 3) <= 128 * 1024 ? FirstBlock::kHolds : FirstBlock::kFails;
}

// lz4: magic, FLG (content size: bit 3; dictionary id: bit 0), BD (block
// maximum: bits 6-4), header checksum; then the first block's size (the
// high bit marks a stored block; 0 ends a frame without blocks).
FirstBlock Lz4FirstBlock(const Joined& in) {
  if (in.size() < 6) return FirstBlock::kNotAtHand;
  const std::uint8_t flags = in[4];
  const std::size_t at = 4 + 2 + ((flags & 0x08) != 0 ? 8 : 0) + ((flags & 0x01) != 0 ? 4 : 0) + 1;
  if (in.size() < at + 4) return FirstBlock::kNotAtHand;
  const unsigned id = (in[5] >> 4) & 7;
  if (id < 4) return FirstBlock::kHolds;  // the candidate test allows none of these
  const std::uint32_t size = in.Le(at, 4) & 0x7FFFFFFFu;
  return size <= (std::uint32_t{1} << (8 + 2 * id)) ? FirstBlock::kHolds : FirstBlock::kFails;
}

// bzip2: "BZh", the block size digit, then a block's magic (31 41 59 26
// 53 59; else the end-of-stream magic: no block), its CRC-32, and the
// bits, high bit first: randomised (1), the origin pointer (24), which
// must lie inside the block; the map of 16 used ranges (16, not empty),
// 16 bits for each used range, the number of Huffman tables (3: 2 to 6)
// and of selectors (15: at least 1). The reference decoder refuses
// anything else.
FirstBlock Bzip2FirstBlock(const Joined& in) {
  if (in.size() < 10) return FirstBlock::kNotAtHand;
  if (in[4] != 0x31) return FirstBlock::kHolds;  // the end of an empty stream
  MsbBits<Joined> bits(in, 14 * 8);
  const auto take = [&](int count) { return bits.Take(count); };
  take(1);
  const std::uint32_t origin = take(24);
  const std::uint32_t used = take(16);
  if (bits.short_input()) return FirstBlock::kNotAtHand;
  if (origin > 10 + 100000u * static_cast<std::uint32_t>(in[3] - '0') || used == 0) return FirstBlock::kFails;
  for (int range = 0; range < 16; ++range) {
    if ((used >> (15 - range) & 1u) != 0) take(16);
  }
  const std::uint32_t tables = take(3);
  const std::uint32_t selectors = take(15);
  if (bits.short_input()) return FirstBlock::kNotAtHand;
  return tables >= 2 && tables <= 6 && selectors >= 1 ? FirstBlock::kHolds : FirstBlock::kFails;
}

}  // namespace

FirstBlock TestFirstBlockHeader(Codec codec, std::span<const std::uint8_t> bytes,
                                std::span<const std::uint8_t> more) {
  const Joined in(bytes, more);
  switch (codec) {
    case Codec::kXz: return XzFirstBlock(in);
    case Codec::kZstd: return ZstdFirstBlock(in);
    case Codec::kLz4: return Lz4FirstBlock(in);
    case Codec::kBzip2: return Bzip2FirstBlock(in);
    case Codec::kDeflate:
    case Codec::kLzma: return FirstBlock::kNotAtHand;
    default: return FirstBlock::kHolds;
  }
}

std::unique_ptr<StreamDecoder> MakeDecoder(Codec codec, std::uint8_t* scratch) {
  switch (codec) {
    case Codec::kGzip:
    case Codec::kZlib: return std::make_unique<GzipDecoder>(codec, scratch);
    case Codec::kZip: return std::make_unique<ZipDecoder>(scratch);
    case Codec::kXz: return std::make_unique<XzDecoder>(scratch);
    case Codec::kBzip2: return std::make_unique<Bzip2Decoder>(scratch);
    case Codec::kZstd: return std::make_unique<ZstdDecoder>(scratch);
    case Codec::kLz4: return std::make_unique<Lz4Decoder>(scratch);
    case Codec::kDeflate: return MakeRawDeflateDecoder(scratch);
    case Codec::kLzma: return MakeLzmaAloneDecoder(scratch);
  }
  return nullptr;
}

}  // namespace skorvan
