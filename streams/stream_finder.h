// SPDX-License-Identifier: Apache-2.0
// Finds the codec streams of one input as it is read: Add() takes the
// input's bytes block after block (any split gives the same streams, so a
// pipe gives what the file gives), Finish() ends it. Each stream goes to
// the sink once it is known, in order of offset.
//
// How: every block is scanned for candidate headers (streams/candidates.h);
// each candidate gets a decoder (streams/codecs.h), fed from the same
// blocks, from its first byte on. A candidate whose decoding fails, or
// whose check does not match, is dropped. A stream is listed as
//   verified   decoded to its end, and its check matched;
//   unchecked  decoded to its defined end, and it carries no check;
//   truncated  the input ended inside it after at least kTruncatedOutput
//              bytes of output decoded without error (length runs to the
//              end of the input, decoded_size is the output so far);
//   limit      decoding stopped at a limit below (length and decoded_size
//              unknown).
// A candidate that starts inside a stream already listed (verified,
// unchecked or truncated) is listed only when it is `verified` and ends
// inside that stream: its bytes lie there verbatim (a stored deflate block,
// an uncompressed LZMA2 chunk, a raw zstd block), and `in` names the
// stream it lies in (the innermost, where they nest).
//
// Limits:
// - Output: the output of all decoders together is capped at 1 GiB plus
//   256 times the bytes added so far. Past the cap, each candidate (and
//   each stream then still being decoded) may decode up to
//   kTruncatedOutput bytes more: one that ends within them is listed as
//   it is; one that gets that far without error is listed as `limit`; one
//   that fails is dropped.
// - Memory: xz streams needing more than kXzMemoryLimit (40 MiB), and
//   zstd frames with a window above 2^kZstdWindowLogMax (32 MiB), are
//   `limit`: one decoder of either stays within 64 MiB with the rest of a
//   finder. The xz, bzip2, zstd and lz4 decoders open at once share
//   kDecoderMemory (40 MiB): each open one counts what it may come to
//   need (StreamDecoder::declared_bytes; past a header that declares less,
//   from its end on, StreamDecoder::later_bound), and a candidate found while
//   they hold some of it may take only the rest (StreamDecoder::
//   set_allowance). At most kMaxLiveHeavy candidates of xz, bzip2, zstd
//   and lz4, and kMaxLiveLight of gzip, zlib and zip, are decoded at once.
//   (Heavy candidates open at once each take their own memory: only
//   streams nested in streams make several such at a time.) A candidate
//   refused a decoder (too many open, or its headers declare more than is
//   left) is probed instead: xz, bzip2, zstd and lz4 by a probe of its
//   first block (streams/first_block_probe.h), gzip, zlib and zip by their
//   own decoder held to kTruncatedOutput of output as past the output cap.
//   One that passes is `limit` (a light one that ends within its output is
//   listed as it is); one that fails is not listed. At most kMaxProbes are
//   open at once, each fed at most kProbeInput bytes; a candidate refused
//   past that, or undecided by then, is not listed, nor is a raw deflate
//   or LZMA-alone one refused (a stream missed, never a claim made on a
//   header alone). A decoder whose
//   candidate is done is kept for the next candidate of its codec (reset,
//   not made anew: a file dense with false headers costs resets): every
//   light one, and one of each heavy codec while the idle heavy ones hold
//   at most kKeptHeavyBytes (12.5 MiB) together: they are part of the rest
//   of a finder that stays within 64 MiB with one decoder at its bound.
// - A raw deflate candidate that starts inside an open gzip, zlib or zip
//   candidate is not decoded: their deflate data would be decoded twice.
//   (Where that candidate then fails its check, raw deflate inside it is
//   missed: a gap, never a claim.)
// - Held streams: a stream found after the start of a stream still being
//   decoded waits for it (it may turn out to lie inside it). Every one
//   waits, however many: past `held_in_memory` (kHeldInMemory) they wait
//   in a temporary file (streams/held_streams.h), so that none is dropped
//   and memory does not grow with their number.
// Decoded output is never kept: memory is the decoders' state, one scratch
// buffer, and the held streams (at most kHeldInMemory in memory, about 100
// bytes each, and a few of each run of them in the temporary file).
#ifndef SKORVAN_STREAMS_STREAM_FINDER_H_
#define SKORVAN_STREAMS_STREAM_FINDER_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "streams/candidates.h"
#include "streams/codecs.h"
#include "streams/header_scan.h"
#include "streams/held_streams.h"

namespace skorvan {

// Totals over the streams handed on.
struct StreamSummary {
  std::uint64_t streams = 0;
  std::uint64_t verified = 0;
  std::uint64_t bytes = 0;  // the lengths of the streams that have one
  std::array<std::uint64_t, kCodecCount> per_codec{};
  void Add(const CodecStream& stream);
};

class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual void OnStream(const CodecStream& stream) = 0;
};

inline constexpr std::uint64_t kOutputCapBase = 1ull << 30;
inline constexpr std::uint64_t kOutputCapPerInputByte = 256;
inline constexpr std::uint64_t kTruncatedOutput = 4096;
inline constexpr std::size_t kMaxLiveHeavy = 8;
inline constexpr std::size_t kMaxLiveLight = 64;
inline constexpr std::size_t kMaxProbes = 16;
inline constexpr std::uint64_t kProbeInput = 192 * 1024;
inline constexpr std::size_t kHeldInMemory = 16384;
inline constexpr std::size_t kDecoderMemory = 40u << 20;
inline constexpr std::uint64_t kDecodingOutput = 64 * 1024;
// What the idle heavy decoders may hold together: an lz4 decoder of 4 MiB
// blocks (two library buffers and the output space, 12.1 MiB) fits.
inline constexpr std::size_t kKeptHeavyBytes = 25u << 19;  // 12.5 MiB

class StreamFinder {
 public:
  // `options` says whether raw deflate and LZMA-alone are looked for (by
  // default not: streams/candidates.h). `cap_base` replaces the cap's
  // 1 GiB (the fuzz target makes it small); `held_in_memory` replaces
  // kHeldInMemory (the tests make it small).
  explicit StreamFinder(StreamSink& sink, StreamOptions options = {}, std::uint64_t cap_base = kOutputCapBase,
                        std::size_t held_in_memory = kHeldInMemory);
  ~StreamFinder();
  StreamFinder(const StreamFinder&) = delete;
  StreamFinder& operator=(const StreamFinder&) = delete;

  // The input's next bytes.
  void Add(std::span<const std::uint8_t> block);
  // The input has ended: the streams still open are settled and handed on.
  void Finish();
  // The same, with the block's candidates already found (ScanBlock with
  // this block, and ScanEnd for Finish), so that the scan may run on
  // another thread. The streams are those Add and Finish give.
  void AddScanned(std::span<const std::uint8_t> block, const std::vector<HeaderAt>& headers);
  void FinishScanned(const std::vector<HeaderAt>& headers);
  const StreamSummary& summary() const { return summary_; }
  StreamOptions options() const { return options_; }
  // Every stream that starts before this offset has been handed on.
  std::uint64_t settled() const { return settled_; }
  std::uint64_t total() const { return total_; }
  // A stream is being decoded: some open candidate has given kDecodingOutput
  // bytes of output or more (most false candidates fail well before). The
  // next blocks go to its decoder as well as to the scan.
  bool decoding() const;

 private:
  // What an open candidate is counted as: a light or heavy codec being
  // decoded, or a candidate refused a decoder and only probed (a probe of
  // streams/first_block_probe.h, or a light decoder held to
  // kTruncatedOutput of output).
  enum class Kind { kLight, kHeavy, kProbe };
  struct Live {
    std::uint64_t offset;
    std::uint64_t consumed;  // bytes fed so far
    std::unique_ptr<StreamDecoder> decoder;
    bool probing;            // past the output cap: decoding kTruncatedOutput at most
    std::uint64_t probe_cap;
    Kind kind;
  };

  // A candidate settled that ended after the first byte at which a header
  // may still be found (the bytes carried into the next scan): up to `end`
  // it was open.
  struct Settled {
    std::uint64_t offset, end;
    Kind kind;
    std::size_t declared;
    bool deflate_inside;  // a gzip, zlib or zip candidate: its data is deflate
    StreamDecoder::LaterBound later;  // `from` an offset in the input
  };
  // The candidates open at `offset` (found before it, and ended after it,
  // or not yet): how many of the heavy (or light) codecs, and what the
  // heavy ones may need of kDecoderMemory. Counted from where each
  // candidate ends, not from how far it has been fed, so that they are the
  // same however the input is split into blocks.
  std::size_t OpenAt(std::uint64_t offset, Kind kind) const;
  std::size_t HeavyMemoryAt(std::uint64_t offset) const;

  // Feeds `bytes` to `live`; true while it stays open.
  bool Feed(Live& live, std::span<const std::uint8_t> bytes);
  void Settle(Live& live, StreamDecoder::Result result);
  void Open(std::uint64_t offset, Codec codec, std::span<const std::uint8_t> from_here,
            std::span<const std::uint8_t> then);
  // A candidate refused a decoder (too many open, or too little memory
  // left): probed, listed as `limit` only if it passes.
  void OpenProbe(std::uint64_t offset, Codec codec, std::span<const std::uint8_t> header,
                 std::span<const std::uint8_t> from_here, std::span<const std::uint8_t> then);
  void Record(const CodecStream& stream);
  void Release(std::unique_ptr<StreamDecoder> decoder);
  // Hands on every stream found before `before`.
  void Emit(std::uint64_t before);
  bool Heavy(Codec codec) const;

  StreamSink& sink_;
  StreamOptions options_;
  std::uint64_t total_ = 0;
  std::uint64_t cap_base_;
  OutputBudget budget_;
  std::vector<std::uint8_t> scratch_;
  std::vector<Live> live_;  // in order of offset
  std::vector<Settled> settled_now_;
  std::size_t settled_kept_ = 0;  // settled_now_'s size after it was last pruned
  std::array<std::vector<std::unique_ptr<StreamDecoder>>, kCodecCount> pool_;
  std::array<std::unique_ptr<StreamDecoder>, kCodecCount> probe_pool_;  // one idle probe a codec
  std::size_t kept_heavy_bytes_ = 0;  // the kept_bytes() of the idle heavy decoders when released
  HeldStreams found_;
  // The last bytes of the input so far: the first bytes of candidates
  // found with the next block's scan.
  ScanCarry carry_;
  std::vector<HeaderAt> headers_;
  std::vector<Candidate> scratch_candidates_;
  std::uint64_t settled_ = 0;
  // The streams handed on that hold the next offsets: each lies in the one
  // before it.
  struct Extent {
    std::uint64_t offset, end;
  };
  std::vector<Extent> enclosing_;
  StreamSummary summary_;
};

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_STREAM_FINDER_H_
