// SPDX-License-Identifier: Apache-2.0
#include "streams/streams_entry.h"

#include <string>

#include "streams/streams_console.h"
#include "streams/streams_json.h"

namespace skorvan {
namespace {

// -f FILE -streams, nothing after it.
std::optional<Command> Parse(Words words) {
  if (words.size() != 4 || !WordIs(words[1], "-f") || !WordIs(words[3], "-streams")) return std::nullopt;
  const std::string path = words[2];
  return Command{[path](Console& console) { return StreamsCommand(console, path); },
                 [path](JsonWriter& writer) { StreamsJsonCommand(writer, path); }};
}

}  // namespace

const CommandSpec& StreamsSpec() {
  static const CommandSpec entry{
      "-streams", "-f FILE -streams",
      "the gzip, zlib, xz, bzip2, zstd, lz4 and zip streams at any offset of a file, each decoded "
      "and verified by its own check",
      Parse, PrintInputFailure, StatusOne};
  return entry;
}

}  // namespace skorvan
