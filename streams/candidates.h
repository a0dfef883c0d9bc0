// SPDX-License-Identifier: Apache-2.0
// Where codec streams may start: a fast multi-pattern scan of a block for
// the headers of the codecs of streams/codecs.h.
//
// A candidate is a position whose bytes match a codec's header closely
// enough to be worth decoding:
//   gzip   1f 8b 08, reserved flag bits clear (10 bytes looked at)
//   zlib   CMF/FLG: method 8, window at most 32 KiB, (CMF*256+FLG) a
//          multiple of 31, no preset dictionary; then the deflate data as
//          far as ZlibDeflatePossible (streams/deflate_check.h) can tell
//          from up to kDeflateLookahead bytes
//   xz     fd 37 7a 58 5a 00, stream flags valid, their CRC-32 matching
//   bzip2  "BZh1".."BZh9", then a block's or an empty stream's magic
//   zstd   28 b5 2f fd, reserved descriptor bit clear
//   lz4    04 22 4d 18, version 01, reserved bits clear, a valid block size
//   zip    50 4b 03 04 ... method 8 (deflate), not encrypted
// Nothing else is claimed about a candidate: the decoders decide.
// The pair tests (the magics' first two bytes, the zlib CMF/FLG pair) run
// on whole vectors of positions; the rest of a header is tested at the few
// positions that pass.
//
// Machine code has a valid CMF/FLG pair about every 70 bytes (the x86-64
// instructions 48 89 and 48 c7 begin with one); the deflate tests leave
// about one in 2,300 of them, a candidate per 165 KiB (measured on the
// shared libraries of a Debian system). Random bytes have a pair about
// every 2 KiB, and a candidate about every 16 MiB.
#ifndef SKORVAN_STREAMS_CANDIDATES_H_
#define SKORVAN_STREAMS_CANDIDATES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "streams/codecs.h"
#include "streams/deflate_check.h"

namespace skorvan {

// The bytes a magic's header test may look at from a candidate's position
// on; the zlib test looks at up to kDeflateLookahead where they are there.
inline constexpr std::size_t kHeaderLookahead = 16;
inline constexpr std::size_t kDeflateLookahead = 512;

struct Candidate {
  std::size_t position;
  Codec codec;
};

// What a search for streams looks for. The codecs with a header always;
// raw deflate and LZMA-alone (streams/headerless.h) only with `headerless`:
// their candidates are tested at every position, which costs several times
// the CPU of the rest of the scan, and without it those tests are not run
// at all.
struct StreamOptions {
  bool headerless = false;
};

// Appends to `out`, in order of position (and for one position in the
// order of Codec), every candidate at a position in [0, end) of `bytes`;
// end <= bytes.size(). A magic's test looks at bytes[p, p + 16) at most,
// cut at bytes.size(): a header whose bytes run past it is not found, so
// callers give 15 bytes past `end` where the input has them. The zlib test
// looks further where `bytes` goes on; with fewer bytes it only rules out
// less (the candidates left are decoded, and fail there).
// The codecs without a header are looked for only as `options` says.
// The fastest kernel the CPU has is chosen at run time (AVX2, else SSE2).
void FindCandidates(std::span<const std::uint8_t> bytes, std::size_t end, std::vector<Candidate>& out,
                    StreamOptions options);

// The kernels of the scan: 32 positions at a time (AVX2), 16 (SSE2), or
// one at a time. Each finds exactly the same candidates; the fuzz target
// holds the vector kernels to the portable one.
enum class ScanKernel { kAvx2, kSse2, kPortable };

// FindCandidates with the given kernel; false (and `out` untouched) when
// this CPU or build does not have it.
bool FindCandidatesWith(ScanKernel kernel, std::span<const std::uint8_t> bytes, std::size_t end,
                        std::vector<Candidate>& out, StreamOptions options);

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_CANDIDATES_H_
