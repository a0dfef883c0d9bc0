// SPDX-License-Identifier: Apache-2.0
// The two codecs whose streams carry no header of their own: raw deflate
// (decoded by zlib's raw inflate, windowBits -15) and LZMA-alone (`.lzma`,
// decoded by liblzma's LZMA-alone decoder). Nothing in their first bytes
// tells them from other data, so a stream of either is claimed only on
// what its decoder did with it, by these rules:
//
// raw deflate (`deflate`)
// - Candidates start with a dynamic-Huffman block (RawDeflateStartPossible,
//   streams/deflate_check.h).
// - The stream ends with the end-of-block code of its block marked final.
// - At least kHeaderlessMinimumOutput bytes of output come from Huffman
//   blocks (fixed or dynamic): a stored block's bytes are not counted, so a
//   stream of stored blocks only is never claimed.
// - All of its output is larger than its length.
// - Where the 4 bytes after its end are the Adler-32 of its output (a zlib
//   trailer) or the 8 bytes after it the CRC-32 and size of its output (a
//   gzip member's trailer), the trailer is part of the stream, its check is
//   `adler32` or `crc32` and it is `verified`; else its check is `none`.
//
// LZMA-alone (`lzma`)
// - The 13-byte header passes LzmaAloneStartPossible and LzmaAloneProbe
//   (streams/deflate_check.h has the tests of both codecs' first bytes).
// - The stream ends at its declared size, or at the end marker when the
//   size is unknown (-1); liblzma checks that the range coder ends there.
// - At least kHeaderlessMinimumOutput bytes of output, larger than the
//   stream's length, and no run of kLzmaZeroRun zero bytes in the range
//   coder's bytes.
// - The decoder's dictionary is the header's, no larger than the declared
//   size needs and at most 32 MiB; a stream that fails after more output
//   than a dictionary cut to 32 MiB holds is `limit`.
//
// A stream the rules refuse fails (kFail): it is not listed. Truncated
// streams count only what the rules count (counted()).
#ifndef SKORVAN_STREAMS_HEADERLESS_H_
#define SKORVAN_STREAMS_HEADERLESS_H_

#include <cstdint>
#include <memory>
#include <span>

#include "streams/codecs.h"

namespace skorvan {

inline constexpr std::uint64_t kHeaderlessMinimumOutput = 4096;

// Whether `bytes`, the first bytes of an LZMA-alone candidate (its header
// and what follows, as many as are at hand), may start a stream that the
// rules above claim: false where liblzma, decoding them with a dictionary
// of 4 KiB, fails or ends before kHeaderlessMinimumOutput bytes of output.
// Until then no dictionary of 4 KiB or more decodes otherwise (a distance is
// valid while it reaches no further than the output so far), so this is
// liblzma's own verdict on the stream, at the cost of a small decoder kept
// by each thread instead of one with the header's dictionary.
bool LzmaAloneProbe(std::span<const std::uint8_t> bytes);

// Throw std::bad_alloc when the library cannot set up its state.
std::unique_ptr<StreamDecoder> MakeRawDeflateDecoder(std::uint8_t* scratch);
std::unique_ptr<StreamDecoder> MakeLzmaAloneDecoder(std::uint8_t* scratch);

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_HEADERLESS_H_
