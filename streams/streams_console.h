// SPDX-License-Identifier: Apache-2.0
// The codec streams command's console renderer.
//
// Console, after the banner: the file (control bytes escaped) and its size,
// one line per stream in fixed columns (offset and end in hex, end
// exclusive; length; codec; status; decoded size; decoded size over
// length), then the totals. Lines fit 80 columns. Where the file holds
// containers, their count, then for each a line in fixed columns (offset
// and end in hex, length, format, status) and the lines of its checks
// (each check's name and state), of the offsets (hex) of what it holds (as
// many a line as fit 80 columns) and of a PNG's overlay.
#ifndef SKORVAN_STREAMS_STREAMS_CONSOLE_H_
#define SKORVAN_STREAMS_STREAMS_CONSOLE_H_

#include <string>
#include <vector>

#include "containers/container.h"

#include "io/console.h"
#include "streams/stream_finder.h"

namespace skorvan {

// Prints the streams of `path` after the banner, looked for as `options`
// says; returns the exit status.
int StreamsCommand(Console& console, const std::string& path, StreamOptions options);

// The console line of one stream, and of the column heads.
std::string StreamLine(const CodecStream& stream);
std::string StreamHeadLine();

// The console lines of one container, and of the column heads.
std::vector<std::string> ContainerLines(const Container& container);
std::string ContainerHeadLine();

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_STREAMS_CONSOLE_H_
