// SPDX-License-Identifier: Apache-2.0
// The tests a candidate must pass before it may be listed as `limit`: a
// candidate whose decoding would need more memory than the finder has left
// (or that finds as many candidates of its kind open as the finder
// decodes at once) is not decoded, but its first block is still looked at
// with little memory, fed from the same blocks as a decoder would be:
//   lz4    the first block walked sequence by sequence without writing
//          its output: every match offset non-zero and within the output
//          so far, the output within the frame's block maximum, the block
//          ending just after a sequence's literals; then (as after a
//          stored first block) the next block size within the maximum, or
//          the end mark. A block longer than kProbeLz4Input bytes passes
//          once that much of it has been walked.
//   zstd   the first block decoded by libzstd in a frame of its own with a
//          128 KiB window (the first block's output is at most 128 KiB, so
//          no valid block needs more), about 0.4 MiB; then the next block
//          header (not of the reserved type, within 128 KiB) unless the
//          first block was the frame's last.
//   xz     the first block's header: its flags' reserved bits clear and
//          its CRC-32 matching (a stream without blocks proves nothing).
//   bzip2  the first block's tables read: the map of used bytes, the
//          selectors (each below the number of tables), and each table's
//          code lengths (1 to 20), read from at most kProbeBzip2Input bytes.
// A probe says kEnd (from Feed) when the candidate passes: it is then
// listed as `limit`; kFail when it does not: it is then not a stream and is
// neither decoded nor listed. Each probe decides as soon as the bytes it
// needs have been fed, so that the same input split any way gives the same
// decisions at the same offsets. gzip, zlib and zip have no probe here
// (the finder decodes them with their own decoders up to kTruncatedOutput
// of output); the codecs without a header are never probed.
#ifndef SKORVAN_STREAMS_FIRST_BLOCK_PROBE_H_
#define SKORVAN_STREAMS_FIRST_BLOCK_PROBE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "streams/codecs.h"

namespace skorvan {

inline constexpr std::size_t kProbeLz4Input = 64 * 1024;
inline constexpr std::size_t kProbeBzip2Input = 32 * 1024;

// Whether `codec` has a probe.
bool HasFirstBlockProbe(Codec codec);
// A probe for `codec` (one with HasFirstBlockProbe); its output, where it
// writes any, goes to `scratch` (kScratchBytes). Throws std::bad_alloc
// when the library cannot set up its state.
std::unique_ptr<StreamDecoder> MakeFirstBlockProbe(Codec codec, std::uint8_t* scratch);

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_FIRST_BLOCK_PROBE_H_
