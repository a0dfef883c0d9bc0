// SPDX-License-Identifier: Apache-2.0
// Cheap tests of deflate data that rule out most zlib candidates before a
// decoder is made for them (streams/candidates.h). Each walks the bits of
// the data without decoding or keeping any output, and answers false only
// where zlib's inflate fails on the same bytes, or, before any output,
// where it would fail on them whatever bytes follow (a dynamic header
// whose literal/length or distance lengths are over-subscribed, that lacks
// the end-of-block code, whose literal/length code is not one zlib takes
// once its last length is read, or can no longer be completed by the
// lengths left, before they are all there): cut there, zlib would stop
// with no output, which is no stream either. Where the bytes run out before anything is ruled
// out, the answer is true: zlib then decides. The fuzz target of the
// finder holds every test to zlib.
#ifndef SKORVAN_STREAMS_DEFLATE_CHECK_H_
#define SKORVAN_STREAMS_DEFLATE_CHECK_H_

#include <cstdint>
#include <span>

namespace skorvan {

// Whether `deflate`, deflate data whose first block is dynamic (BTYPE 2),
// may pass zlib's checks of that block's header: at most 286
// literal/length and 30 distance codes; a code-length code that is a
// complete prefix code; code lengths that decode with it, no repeat before
// the first length or past the last; a literal/length code that has the
// end-of-block symbol; and literal/length and distance codes that are
// neither over-subscribed nor incomplete (zlib accepts an incomplete code
// only when it is a single code of one bit, and a distance code with no
// codes at all).
bool DynamicHeaderPossible(std::span<const std::uint8_t> deflate);

// Whether `deflate`, deflate data whose first block uses the fixed codes
// (BTYPE 1), may pass zlib's checks of the symbols in these bytes: each
// symbol is walked through until the bytes or the block end, and the data
// is ruled out at a literal/length code of 286 or 287, a distance code of
// 30 or 31, or a distance beyond the output so far (the stream has no
// earlier window).
bool FixedBlockPossible(std::span<const std::uint8_t> deflate);

// Whether `deflate`, the data of a zlib stream after its two header bytes,
// may pass zlib's checks of it: block after block as far as these bytes
// go, no block of the reserved type, a stored block's LEN and NLEN
// complementary, fixed blocks as above, a dynamic block's header as above
// (its symbols are not walked); and after a last block, a trailer that may
// be the Adler-32 of output of the length walked (checked only where the
// sums of so few bytes cannot reach zlib's modulus).
bool ZlibDeflatePossible(std::span<const std::uint8_t> deflate);

// The tests of a position as the start of a stream of one of the codecs
// without a header (streams/headerless.h).
//
// RawDeflateQuick: whether the 10 bytes at `p` may begin a raw deflate
// stream whose first block is dynamic: block type 2, at most 286
// literal/length and 30 distance codes, and a code-length code that is
// complete (its lengths' Kraft sum exactly 1). Table-driven, on whole
// words; every real encoder's dynamic block passes (zlib refuses the rest,
// an empty code-length code included).
bool RawDeflateQuick(const std::uint8_t* p);

// Whether `bytes` (at least 10) may start a raw deflate stream as the
// finder looks for them: RawDeflateQuick, then the block's whole header as
// DynamicHeaderPossible walks it, as far as the bytes go.
bool RawDeflateStartPossible(std::span<const std::uint8_t> bytes);

// Whether the 14 bytes at `p` may begin an LZMA-alone stream: a properties
// byte below 225 with lc + lp at most 4 (what liblzma decodes), a
// dictionary size of 4 KiB or more of the form 2^n or 2^n + 2^(n-1) (what
// liblzma's encoder writes, and the LZMA SDK's lzma_alone, whose -d takes
// a power of two), a declared size of at least 4 KiB below 2^38 or -1
// (unknown), and the range coder's first byte, 0 (every LZMA encoder
// writes it; liblzma refuses any other).
bool LzmaAloneHeaderPossible(const std::uint8_t* p);

// The longest run of zero bytes the range coder's output of a claimed
// LZMA-alone stream may hold, less one (streams/headerless.h).
inline constexpr unsigned kLzmaZeroRun = 8;

// Whether `bytes` may start an LZMA-alone stream as the finder looks for
// them: LzmaAloneHeaderPossible, and no run of kLzmaZeroRun zero bytes from
// the range coder's first byte to the end of `bytes`.
bool LzmaAloneStartPossible(std::span<const std::uint8_t> bytes);

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_DEFLATE_CHECK_H_
