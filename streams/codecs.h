// SPDX-License-Identifier: Apache-2.0
// One small wrapper per codec library, each decoding one candidate stream
// through the library's streaming interface: zlib (gzip members, zlib
// streams, deflate members of zip archives), liblzma (xz streams), libbz2,
// libzstd (frames) and liblz4 (frames of the LZ4 frame format); and the two
// codecs without a header of their own, raw deflate (zlib's raw inflate)
// and LZMA-alone (liblzma's LZMA-alone decoder), in streams/headerless.h.
//
// Contract of every decoder:
// - Start(header) begins a new candidate whose first bytes are `header`
//   (at least the bytes the finder looked at, see streams/candidates.h);
//   those bytes are fed again by the first Feed. A decoder may be reused
//   for candidate after candidate: Start resets the library's state and
//   keeps its allocations (zlib's inflateReset, liblzma's decoder set up
//   again on the same lzma_stream, ZSTD_DCtx_reset,
//   LZ4F_resetDecompressionContext), so a false candidate costs a reset,
//   not a new allocation. libbz2 has no reset: its state is ended and set
//   up again.
// - Feed(input) consumes the candidate's next bytes, in order. The output is
//   written to a scratch buffer that is overwritten at once: it is counted
//   (decoded()) and checked by the library, never kept. Feed returns
//   kMore when every byte was consumed and the stream goes on, kEnd when
//   the stream reached its defined end and its check (if it has one)
//   matched (`used` is then the bytes of `input` up to its end), kFail
//   when the bytes are not a valid stream or its check does not match
//   (`used` may then run past `input`, to the end of the unit the failure
//   lies in, where the library does not say how far it read), and
//   kLimit when decoding needs more memory than the limits allow or the
//   shared output budget ran out.
// - Memory: at most one scratch buffer (kScratchBytes) shared by all the
//   decoders of a finder, plus the library's state: zlib 44 KiB; bzip2 up to
//   3.7 MiB (level 9); xz and LZMA-alone up to kXzMemoryLimit; zstd a
//   window of up to 2^kZstdWindowLogMax bytes and about 0.5 MiB; lz4 up to
//   8.1 MiB (4 MiB blocks). Each of these alone keeps a finder within 64
//   MiB; together they are held to their allowance (set_allowance).
//   kept_bytes() says what a decoder holds.
#ifndef SKORVAN_STREAMS_CODECS_H_
#define SKORVAN_STREAMS_CODECS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace skorvan {

enum class Codec { kGzip, kZlib, kXz, kBzip2, kZstd, kLz4, kZip, kDeflate, kLzma };
inline constexpr int kCodecCount = 9;

// How a stream proves its content.
enum class StreamCheck { kNone, kCrc32, kAdler32, kCrc64, kSha256, kXxh64, kXxh32 };

// "gzip", "zlib", "xz", "bzip2", "zstd", "lz4", "zip", "deflate", "lzma".
std::string_view CodecName(Codec codec);
// "none", "crc32", "adler32", "crc64", "sha256", "xxh64", "xxh32".
std::string_view CheckName(StreamCheck check);

// The most memory liblzma may use for one xz stream (xz -8's dictionary of
// 32 MiB fits; xz -9's 64 MiB does not).
inline constexpr std::uint64_t kXzMemoryLimit = 40ull << 20;
// zstd frames whose window exceeds 2^25 bytes (32 MiB) are not decoded: a
// larger window (zstd --long, --ultra -20 and up) would take the finder
// past its memory bound (streams/stream_finder.h).
inline constexpr int kZstdWindowLogMax = 25;
// The scratch buffer that every decoder writes its output into.
inline constexpr std::size_t kScratchBytes = 128 * 1024;

// The output decoded so far in one run, against its cap.
struct OutputBudget {
  std::uint64_t used = 0;
  std::uint64_t cap = 0;
  bool exhausted() const { return used >= cap; }
};

class StreamDecoder {
 public:
  enum class Step { kMore, kEnd, kFail, kLimit };
  struct Result {
    Step step;
    std::size_t used;  // bytes of the input consumed
  };

  virtual ~StreamDecoder() = default;
  // Begins a candidate; `header` is its first bytes (up to 16). Returns
  // false when the header already rules it out.
  virtual bool Start(std::span<const std::uint8_t> header) = 0;
  virtual Result Feed(std::span<const std::uint8_t> input, OutputBudget& budget) = 0;
  // The candidate's check, as its header declares it (known after Start).
  virtual StreamCheck check() const = 0;
  // The memory the decoder holds for its next candidate: the library's
  // allocations where it tells them, a bound on them where it does not.
  virtual std::size_t kept_bytes() const = 0;
  // The memory the candidate may come to need, known at Start: from its
  // header (a bzip2 or lz4 block size) or, where the header that tells it
  // comes later, what it is allowed (xz's memory limit, zstd's largest
  // window). A function of the candidate's bytes and its allowance alone,
  // never of how far it has been decoded. 0 for the light codecs.
  virtual std::size_t declared_bytes() const { return 0; }
  // What the candidate may need from its `from`th byte on, where a header
  // read by then declares less than declared_bytes (xz's first block
  // header, which gives the dictionary): a function of its bytes up to
  // `from` alone, known once it has been fed that far. `from` is ~0 where
  // there is none.
  struct LaterBound {
    std::uint64_t from = ~0ull;
    std::size_t bytes = 0;
  };
  virtual LaterBound later_bound() const { return {}; }
  // Bytes of output decoded since Start.
  std::uint64_t decoded() const { return decoded_; }
  // The output that counts toward a truncated stream's minimum: all of it,
  // except for the codecs without a header (streams/headerless.h), which
  // count only what their claim rules count.
  virtual std::uint64_t counted() const { return decoded_; }
  // Whether the stream has reached its defined end and the decoder is only
  // looking at the bytes after it (a raw deflate stream's possible
  // trailer): when the input ends now, the stream is settled as ended.
  virtual bool ended() const { return false; }
  // Bytes fed after the stream's end that are not part of it (looked at as
  // a possible trailer); its length is the bytes fed less these.
  virtual std::uint64_t unused_tail() const { return 0; }
  Codec codec() const { return codec_; }
  // Start found that the candidate needs more than its allowance (its
  // Feed then says kLimit at once).
  bool refused() const { return refused_; }
  // A probe of a candidate not decoded (streams/first_block_probe.h)
  // rather than its decoder.
  virtual bool probe() const { return false; }
  // The memory the next candidate may take (the finder shares one bound
  // among the decoders open at once); read by Start. xz, zstd, bzip2 and
  // lz4 candidates whose headers declare more (a dictionary, a window, a
  // block size) are kLimit, before the library takes the memory: liblzma's
  // memory limit, zstd's largest window, and the block size from the
  // bzip2 or lz4 header against the state it needs.
  void set_allowance(std::size_t bytes) { allowance_ = bytes; }

 protected:
  StreamDecoder(Codec codec, std::uint8_t* scratch) : scratch_(scratch), codec_(codec) {}
  // Counts `n` bytes of output against the decoder and the budget.
  void Count(std::size_t n, OutputBudget& budget) {
    decoded_ += n;
    budget.used += n;
  }
  std::uint8_t* scratch_;
  std::uint64_t decoded_ = 0;
  std::size_t allowance_ = static_cast<std::size_t>(-1);
  // Start found the candidate needs more than allowance_: Feed says kLimit.
  bool refused_ = false;

 private:
  Codec codec_;
};

// The first block header after a candidate's frame or stream header, tested
// on the bytes at hand: `bytes` from the candidate's first byte, in two
// pieces (the second may be empty).
//   kFails      a header that the format forbids: an xz block header whose
//               CRC-32 fails, a zstd block of the reserved type or larger
//               than the format's 128 KiB (or a frame header with its
//               reserved bit set), an lz4 block larger than the frame's own
//               block maximum. Such a candidate is not a stream: it is
//               neither decoded nor listed, not even as `limit`.
//   kNotAtHand  the header is not wholly among the bytes at hand.
//   kHolds      it passes (every codec without such a test: the decoder
//               decides).
// The codecs without a header (deflate, lzma) are always kNotAtHand: a
// claim on them is made only on what was decoded.
enum class FirstBlock { kHolds, kFails, kNotAtHand };
FirstBlock TestFirstBlockHeader(Codec codec, std::span<const std::uint8_t> bytes,
                                std::span<const std::uint8_t> more);

// A decoder for `codec` that writes into `scratch` (kScratchBytes long,
// outliving the decoder). Throws std::bad_alloc when the library cannot
// set up its state.
std::unique_ptr<StreamDecoder> MakeDecoder(Codec codec, std::uint8_t* scratch);

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_CODECS_H_
