// SPDX-License-Identifier: Apache-2.0
// The codec streams command's console renderer.
//
// Console, after the banner: the file (control bytes escaped) and its size,
// one line per stream in fixed columns (offset and end in hex, end
// exclusive; length; codec; status; decoded size; decoded size over
// length), then the totals. Lines fit 80 columns.
#ifndef SKORVAN_STREAMS_STREAMS_CONSOLE_H_
#define SKORVAN_STREAMS_STREAMS_CONSOLE_H_

#include <string>

#include "io/console.h"
#include "streams/stream_finder.h"

namespace skorvan {

// Prints the streams of `path` after the banner, looked for as `options`
// says; returns the exit status.
int StreamsCommand(Console& console, const std::string& path, StreamOptions options);

// The console line of one stream, and of the column heads.
std::string StreamLine(const CodecStream& stream);
std::string StreamHeadLine();

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_STREAMS_CONSOLE_H_
