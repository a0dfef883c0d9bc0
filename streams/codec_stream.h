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
};

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_CODEC_STREAM_H_
