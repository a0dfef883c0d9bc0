// SPDX-License-Identifier: Apache-2.0
// The codec streams command's JSON renderer.
//
// JSON: {"path", "streams": [{"offset", "length", "codec", "check",
// "status", "decoded_size"}...], "size", "summary": {"streams",
// "verified", "bytes", "codecs": {"gzip": n, ... every codec}, "containers":
// {"count", "verified", "damaged", "formats": {"uimage": n, ...}}},
// "containers": [{"offset", "length", "format", "checks": {name: "ok" |
// "failed" | "not_present"}, "status", "inside": [offsets], "overlay" (PNG
// only)}...]}; a stream's length and decoded_size are null for status
// "limit".
#ifndef SKORVAN_STREAMS_STREAMS_JSON_H_
#define SKORVAN_STREAMS_STREAMS_JSON_H_

#include <string>
#include <string_view>

#include "report/json_writer.h"
#include "containers/container.h"
#include "streams/stream_finder.h"

namespace skorvan {

// Writes the streams of `path` as one JSON object; the caller finishes the
// document. `options`: what is looked for.
void StreamsJsonCommand(JsonWriter& json, const std::string& path, StreamOptions options);

// One stream as a JSON object (the members above).
void WriteStreamJson(JsonWriter& json, const CodecStream& stream);

// One container as a JSON object (the members above).
void WriteContainerJson(JsonWriter& json, const Container& container);

// "summary"'s value: streams, verified, bytes, codecs and containers
// ({"count", "verified", "damaged", "formats": {"uimage": n, ... every
// format}}). The scan record
// names the count of streams `count_key` "count".
void WriteStreamSummaryJson(JsonWriter& json, const StreamSummary& summary, const ContainerSummary& containers,
                            std::string_view count_key = "streams");

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_STREAMS_JSON_H_
