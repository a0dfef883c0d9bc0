// SPDX-License-Identifier: Apache-2.0
#include "streams/streams_entry.h"

#include <string>

#include "streams/streams_console.h"
#include "streams/streams_json.h"

namespace skorvan {
namespace {

// -f FILE -streams, nothing after it.
std::optional<Command> Parse(const char* file, Words rest) {
  if (!rest.empty()) return std::nullopt;
  const std::string path = file;
  return Command{[path](Console& console) { return StreamsCommand(console, path); },
                 [path](JsonWriter& writer) { StreamsJsonCommand(writer, path); }};
}

}  // namespace

const CommandSpec& StreamsSpec() {
  static const CommandSpec entry{
      Scope::kFile, "-streams", "-f FILE -streams",
      "the gzip, zlib, xz, bzip2, zstd, lz4 and zip streams at any offset of a file, each decoded "
      "and verified by its own check",
      Parse, PrintInputFailure, StatusOne};
  return entry;
}

}  // namespace skorvan
