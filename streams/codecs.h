// SPDX-License-Identifier: Apache-2.0
// One small wrapper per codec library, each decoding one candidate stream
// through the library's streaming interface: zlib (gzip members, zlib
// streams, deflate members of zip archives), liblzma (xz streams), libbz2,
// libzstd (frames) and liblz4 (frames of the LZ4 frame format).
//
// Contract of every decoder:
// - Start(header, available) begins a new candidate whose first bytes are
//   `header` (at least the bytes the finder looked at, see
//   streams/candidates.h); those bytes are fed again by the first Feed. It
//   reserves the most memory the candidate's decoding may take (memory()),
//   never more than `available`: a candidate that needs more is kLimit. A
//   decoder is reused for candidate after candidate, so a false candidate
//   costs a reset of the library's state, not a new allocation.
// - Feed(input) consumes the candidate's next bytes, in order. The output is
//   written to a scratch buffer that is overwritten at once: it is counted
//   (decoded()) and checked by the library, never kept. Feed returns
//   kMore when every byte was consumed and the stream goes on, kEnd when
//   the stream reached its defined end and its check (if it has one)
//   matched (`used` is then the bytes of `input` up to its end), kFail
//   when the bytes are not a valid stream or its check does not match, and
//   kLimit when decoding needs more memory than the limits allow or the
//   shared output budget ran out.
// - Memory: one scratch buffer (kScratchBytes) shared by all the decoders
//   of a finder, plus the library's state, which memory() bounds from the
//   header: xz the memory limit given to liblzma (the smaller of
//   kXzMemoryLimit and what is available: liblzma refuses a stream that
//   needs more); bzip2 by its block size digit (3.7 MiB at 9); zstd
//   the window the frame header declares and 512 KiB (a window above
//   2^kZstdWindowLogMax is refused); lz4 its two block buffers (8.2 MiB for
//   4 MiB blocks). gzip, zlib and zip decoders take about 45 KiB each and
//   reserve nothing (the finder bounds how many are open).
#ifndef SKORVAN_STREAMS_CODECS_H_
#define SKORVAN_STREAMS_CODECS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace skorvan {

enum class Codec { kGzip, kZlib, kXz, kBzip2, kZstd, kLz4, kZip };
inline constexpr int kCodecCount = 7;

// How a stream proves its content.
enum class StreamCheck { kNone, kCrc32, kAdler32, kCrc64, kSha256, kXxh64, kXxh32 };

// "gzip", "zlib", "xz", "bzip2", "zstd", "lz4", "zip".
std::string_view CodecName(Codec codec);
// "none", "crc32", "adler32", "crc64", "sha256", "xxh64", "xxh32".
std::string_view CheckName(StreamCheck check);

// The most memory liblzma may use for one xz stream (xz -8's dictionary of
// 32 MiB fits; xz -9's 64 MiB does not).
inline constexpr std::uint64_t kXzMemoryLimit = 40ull << 20;
// zstd frames whose window exceeds 2^25 bytes (32 MiB) are not decoded:
// a larger window (zstd --long, --ultra -20 and up) would not fit the
// finder's memory (streams/stream_finder.h).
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

  // How Start went: the header rules the candidate out, it started, or it
  // needs more memory than is available.
  enum class Begin { kRuledOut, kStarted, kLimit };

  virtual ~StreamDecoder() = default;
  // Begins a candidate; `header` is its first bytes (up to 16), and
  // `available` the memory it may reserve.
  virtual Begin Start(std::span<const std::uint8_t> header, std::uint64_t available) = 0;
  virtual Result Feed(std::span<const std::uint8_t> input, OutputBudget& budget) = 0;
  // The candidate's check, as its header declares it (known after Start).
  virtual StreamCheck check() const = 0;
  // Bytes of output decoded since Start.
  std::uint64_t decoded() const { return decoded_; }
  // The memory reserved by the last Start that returned kStarted.
  std::uint64_t memory() const { return memory_; }
  Codec codec() const { return codec_; }

 protected:
  StreamDecoder(Codec codec, std::uint8_t* scratch) : scratch_(scratch), codec_(codec) {}
  // Counts `n` bytes of output against the decoder and the budget.
  void Count(std::size_t n, OutputBudget& budget) {
    decoded_ += n;
    budget.used += n;
  }
  std::uint8_t* scratch_;
  std::uint64_t decoded_ = 0;
  std::uint64_t memory_ = 0;

 private:
  Codec codec_;
};

// A decoder for `codec` that writes into `scratch` (kScratchBytes long,
// outliving the decoder). Throws std::bad_alloc when the library cannot
// set up its state.
std::unique_ptr<StreamDecoder> MakeDecoder(Codec codec, std::uint8_t* scratch);

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_CODECS_H_
