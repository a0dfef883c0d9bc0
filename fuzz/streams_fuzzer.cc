// SPDX-License-Identifier: Apache-2.0
// The codec stream finder over arbitrary bytes and read sizes.
//
// The first byte chooses how the rest is handed to the finder the second
// time (pieces of 1 to 256 bytes, as reads of a pipe may come); the first
// time it is handed over whole. Both runs must give the same streams, in
// order of offset, each within the input, one starting inside a listed one
// only verified, whole inside it and naming it as the stream it is in, with
// the fields its status calls for, and a summary that adds up.
// Every vector kernel of the candidate scan this CPU has must find exactly
// the candidates of the portable one, at every scan end; and wherever a
// deflate test (streams/deflate_check.h) rules data out, zlib rules it out
// too: it fails on it, or takes all of it with no output.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include <zlib.h>

#include "fuzz/zlib_verdict.h"
#include "streams/candidates.h"
#include "streams/deflate_check.h"
#include "streams/stream_finder.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Collector : skorvan::StreamSink {
  std::vector<skorvan::CodecStream> streams;
  void OnStream(const skorvan::CodecStream& stream) override { streams.push_back(stream); }
};

bool Same(const skorvan::CodecStream& a, const skorvan::CodecStream& b) {
  return a.offset == b.offset && a.length == b.length && a.codec == b.codec && a.check == b.check &&
         a.status == b.status && a.decoded_size == b.decoded_size && a.in == b.in;
}

std::vector<skorvan::CodecStream> Find(std::span<const std::uint8_t> input, std::size_t piece) {
  Collector collector;
  // A cap of 1 MiB plus 256 times the input keeps each run short. The
  // widest search: raw deflate and LZMA-alone too.
  skorvan::StreamFinder finder(collector, skorvan::StreamOptions{.headerless = true}, 1 << 20);
  for (std::size_t at = 0; at < input.size(); at += piece) {
    finder.Add(input.subspan(at, std::min(piece, input.size() - at)));
  }
  finder.Finish();
  Check(finder.total() == input.size());
  const skorvan::StreamSummary& summary = finder.summary();
  Check(summary.streams == collector.streams.size());
  std::uint64_t end = 0, bytes = 0, verified = 0, last = 0;
  // The listed streams holding the current offset, innermost last.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> holding;
  for (const skorvan::CodecStream& s : collector.streams) {
    Check(s.offset >= last && s.offset < input.size());
    last = s.offset;
    while (!holding.empty() && holding.back().second <= s.offset) holding.pop_back();
    const bool limit = s.status == skorvan::StreamStatus::kLimit;
    Check(s.length.has_value() != limit && s.decoded_size.has_value() != limit);
    if (holding.empty()) {
      Check(!s.in && s.offset >= end);
    } else {
      Check(s.in == holding.back().first && s.status == skorvan::StreamStatus::kVerified &&
            s.offset + *s.length <= holding.back().second);
    }
    if (s.length) {
      Check(*s.length > 0 && *s.length <= input.size() - s.offset);
      if (!s.in) {
        end = s.offset + *s.length;
        bytes += *s.length;
      }
      holding.emplace_back(s.offset, s.offset + *s.length);
    }
    if (s.status == skorvan::StreamStatus::kVerified) ++verified;
    const bool empty = s.status == skorvan::StreamStatus::kEmpty;
    Check(empty == (s.decoded_size == std::uint64_t{0}));
    Check((s.status == skorvan::StreamStatus::kUnchecked) ==
          (s.check == skorvan::StreamCheck::kNone && s.status != skorvan::StreamStatus::kTruncated && !limit &&
           !empty));
    if (s.status == skorvan::StreamStatus::kTruncated) {
      Check(end == input.size() && *s.decoded_size >= skorvan::kTruncatedOutput);
    }
  }
  Check(summary.bytes == bytes && summary.verified == verified);
  return collector.streams;
}

bool SameCandidates(const std::vector<skorvan::Candidate>& a, const std::vector<skorvan::Candidate>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].position != b[i].position || a[i].codec != b[i].codec) return false;
  }
  return true;
}

// Every kernel finds the portable one's candidates, with the headerless
// search and without it (then exactly those less raw deflate and
// LZMA-alone).
void CheckKernels(std::span<const std::uint8_t> input, std::size_t end) {
  std::vector<skorvan::Candidate> widest;
  for (const bool headerless : {true, false}) {
    const skorvan::StreamOptions options{.headerless = headerless};
    std::vector<skorvan::Candidate> portable;
    Check(skorvan::FindCandidatesWith(skorvan::ScanKernel::kPortable, input, end, portable, options));
    for (const skorvan::ScanKernel kernel : {skorvan::ScanKernel::kSse2, skorvan::ScanKernel::kAvx2}) {
      std::vector<skorvan::Candidate> found;
      if (skorvan::FindCandidatesWith(kernel, input, end, found, options)) Check(SameCandidates(found, portable));
    }
    if (headerless) {
      widest = std::move(portable);
      continue;
    }
    std::vector<skorvan::Candidate> headed;
    for (const skorvan::Candidate& c : widest) {
      if (c.codec != skorvan::Codec::kDeflate && c.codec != skorvan::Codec::kLzma) headed.push_back(c);
    }
    Check(SameCandidates(headed, portable));
  }
}

// At each position where the deflate tests rule data out, zlib must rule
// it out too: the fixed- and dynamic-block tests against raw inflate, the
// zlib test against inflate behind a zlib header.
void CheckDeflateTests(std::span<const std::uint8_t> input) {
  z_stream raw{}, wrapped{};
  Check(inflateInit2(&raw, -15) == Z_OK);
  Check(inflateInit2(&wrapped, 15) == Z_OK);
  std::vector<std::uint8_t> out(1 << 16);
  static constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};
  for (std::size_t at = 0; at < input.size(); ++at) {
    const unsigned type = (input[at] >> 1) & 3;
    const std::span<const std::uint8_t> from = input.subspan(at);
    const bool block_ruled_out = type == 1 ? !skorvan::FixedBlockPossible(from)
                                           : type == 2 && !skorvan::DynamicHeaderPossible(from);
    if (block_ruled_out) {
      Check(inflateReset(&raw) == Z_OK);
      Check(ZlibRulesOut(raw, {}, from, out));
    }
    if (!skorvan::ZlibDeflatePossible(from)) {
      Check(inflateReset(&wrapped) == Z_OK);
      Check(ZlibRulesOut(wrapped, kZlibHeader, from, out));
    }
  }
  inflateEnd(&raw);
  inflateEnd(&wrapped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = std::size_t{data[0]} + 1;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  CheckKernels(input, input.size());
  CheckDeflateTests(input.first(std::min<std::size_t>(input.size(), 4096)));
  CheckKernels(input, input.size() - std::min(input.size(), piece));
  const std::vector<skorvan::CodecStream> whole = Find(input, input.size() + 1);
  const std::vector<skorvan::CodecStream> pieces = Find(input, piece);
  Check(whole.size() == pieces.size());
  for (std::size_t i = 0; i < whole.size(); ++i) Check(Same(whole[i], pieces[i]));
  return 0;
}
