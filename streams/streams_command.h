// SPDX-License-Identifier: Apache-2.0
// The codec streams command: `-f FILE -streams`, and its console and JSON
// renderers.
//
// The file is read once (io/file_source.h) and its blocks go to a
// StreamFinder (streams/stream_finder.h); each stream goes to the
// renderer as soon as it is known, in order of offset, so the output takes
// constant memory whatever the number of streams. An input that cannot be
// opened throws Failure{kCannotOpen} before the console header or the JSON
// object has begun; a read that fails throws Failure{kReadError} once the
// streams found before it have been handed on.
//
// Console, after the banner: the file (control bytes escaped) and its size,
// one line per stream in fixed columns (offset and end in hex, end
// exclusive; length; codec; status; decoded size; decoded size over
// length), then the totals. Lines fit 80 columns.
//
// JSON: {"path", "streams": [{"offset", "length", "codec", "check",
// "status", "decoded_size"}...], "size", "summary": {"streams",
// "verified", "bytes", "codecs": {"gzip": n, ... every codec}}}; length and
// decoded_size are null for status "limit".
#ifndef SKORVAN_STREAMS_STREAMS_COMMAND_H_
#define SKORVAN_STREAMS_STREAMS_COMMAND_H_

#include <string>
#include <string_view>

#include "io/console.h"
#include "report/json_writer.h"
#include "streams/stream_finder.h"

namespace skorvan {

// Prints the streams of `path` after the banner; returns the exit status.
int StreamsCommand(Console& console, const std::string& path);

// Writes the streams of `path` as one JSON object; the caller finishes the
// document.
void StreamsJsonCommand(JsonWriter& json, const std::string& path);

// One stream as a JSON object (the members above).
void WriteStreamJson(JsonWriter& json, const CodecStream& stream);

// "summary"'s value: streams, verified, bytes and codecs. The scan record
// names the count of streams `count_key` "count".
void WriteStreamSummaryJson(JsonWriter& json, const StreamSummary& summary,
                            std::string_view count_key = "streams");

// The console line of one stream, and of the column heads.
std::string StreamLine(const CodecStream& stream);
std::string StreamHeadLine();

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_STREAMS_COMMAND_H_
