// SPDX-License-Identifier: Apache-2.0
// Where codec streams may start: a fast multi-pattern scan of a block for
// the headers of the codecs of streams/codecs.h.
//
// A candidate is a position whose bytes match a codec's header closely
// enough to be worth decoding:
//   gzip   1f 8b 08, reserved flag bits clear (10 bytes looked at)
//   zlib   CMF/FLG: method 8, window at most 32 KiB, (CMF*256+FLG) a
//          multiple of 31, no preset dictionary; the first deflate block not
//          of the reserved type, a stored block's LEN/NLEN complementary,
//          a fixed block's first symbols as FixedBlockPossible says, and a
//          dynamic block's header as DynamicHeaderPossible says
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
// Random bytes give about one candidate per 60 KiB (nearly all of them
// zlib headers); zlib rejects most within the first bytes of their deflate
// data. Machine code gives more (the x86-64 instruction prefix 48 89 is a
// valid CMF/FLG pair): about one per 3 KiB in lz4 frames of it.
#ifndef SKORVAN_STREAMS_CANDIDATES_H_
#define SKORVAN_STREAMS_CANDIDATES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "streams/codecs.h"

namespace skorvan {

// The bytes a header test may look at from a candidate's position on.
inline constexpr std::size_t kHeaderLookahead = 16;

struct Candidate {
  std::size_t position;
  Codec codec;
};

// Whether `deflate`, deflate data whose first block is dynamic (BTYPE 2),
// may pass zlib's first checks of that block: at most 286 literal/length
// and 30 distance codes, and code lengths for the code-length alphabet
// that form a complete prefix code (zlib rejects an over-subscribed or an
// incomplete one; a set of all zero lengths is left to zlib). False only
// where zlib's inflate fails on these bytes; true when the bytes it needs
// (at most 10) are not all there. The fuzz target holds it to zlib.
bool DynamicHeaderPossible(std::span<const std::uint8_t> deflate);

// Whether `deflate`, deflate data whose first block uses the fixed codes
// (BTYPE 1), may pass zlib's checks of the symbols in these bytes: each
// symbol is walked through (nothing is decoded or kept) until the bytes or
// the block end, and the data is ruled out at a literal/length code of 286
// or 287, a distance code of 30 or 31, or a distance beyond the output so
// far (the stream has no earlier window). False only where zlib's inflate
// fails on these bytes; the fuzz target holds it to zlib.
bool FixedBlockPossible(std::span<const std::uint8_t> deflate);

// Appends to `out`, in order of position (and for one position in the
// order of Codec), every candidate at a position in [0, end) of `bytes`;
// end <= bytes.size(). A header test looks at bytes[p, p + 16) at most,
// cut at bytes.size(): a header whose bytes run past it is not found, so
// callers give 15 bytes past `end` where the input has them.
// The fastest kernel the CPU has is chosen at run time (AVX2, else SSE2).
void FindCandidates(std::span<const std::uint8_t> bytes, std::size_t end, std::vector<Candidate>& out);

// The kernels of the scan: 32 positions at a time (AVX2), 16 (SSE2), or
// one at a time. Each finds exactly the same candidates; the fuzz target
// holds the vector kernels to the portable one.
enum class ScanKernel { kAvx2, kSse2, kPortable };

// FindCandidates with the given kernel; false (and `out` untouched) when
// this CPU or build does not have it.
bool FindCandidatesWith(ScanKernel kernel, std::span<const std::uint8_t> bytes, std::size_t end,
                        std::vector<Candidate>& out);

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_CANDIDATES_H_
