// SPDX-License-Identifier: Apache-2.0
// A codec stream as the finder lists it (streams/stream_finder.h says what
// each status means).
#ifndef SKORVAN_STREAMS_CODEC_STREAM_H_
#define SKORVAN_STREAMS_CODEC_STREAM_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "streams/codecs.h"

namespace skorvan {

enum class StreamStatus { kVerified, kUnchecked, kTruncated, kLimit, kEmpty };

// "verified", "unchecked", "truncated", "limit", "empty" (decoded to its
// end, with no output: its check, if any, is that of nothing, a constant).
std::string_view StatusName(StreamStatus status);

struct CodecStream {
  std::uint64_t offset = 0;               // its first header byte
  std::optional<std::uint64_t> length;    // to the end of its trailer; nullopt for `limit`
  Codec codec = Codec::kGzip;
  StreamCheck check = StreamCheck::kNone;
  StreamStatus status = StreamStatus::kVerified;
  std::optional<std::uint64_t> decoded_size;  // nullopt for `limit`
  // A stream lying verbatim inside another listed stream (in its stored
  // deflate blocks, uncompressed LZMA2 chunks, raw zstd blocks): the offset
  // of the stream it lies in. Such a stream is listed only when `verified`.
  std::optional<std::uint64_t> in;
};

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_CODEC_STREAM_H_
