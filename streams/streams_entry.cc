// SPDX-License-Identifier: Apache-2.0
#include "streams/streams_entry.h"

#include <string>

#include "streams/streams_console.h"
#include "streams/streams_json.h"

namespace skorvan {
namespace {

// -f FILE -streams [-headerless], nothing else after it.
std::optional<Command> Parse(const char* file, Words rest) {
  // Only no further words, or the single word -headerless, are accepted; any other word, or
  // -headerless followed by more, gives nullopt.
  StreamOptions options;
  if (rest.size() == 1 && WordIs(rest[0], "-headerless")) {
    options.headerless = true;
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  // The path is copied into a string that both closures hold by value, so neither keeps the char
  // pointer.
  const std::string path = file;
  return Command{[path, options](Console& console) { return StreamsCommand(console, path, options); },
                 [path, options](JsonWriter& writer) { StreamsJsonCommand(writer, path, options); }};
}

}  // namespace

const CommandEntry& StreamsEntry() {
  // Built once on the first call and returned by reference, so every caller gets the same entry.
  static const CommandEntry entry{
      Scope::kFile, "-streams", "-f FILE -streams [-headerless]",
      "the gzip, zlib, xz, bzip2, zstd, lz4 and zip streams at any offset of a file, each decoded "
      "and verified by its own check; -headerless also looks for raw deflate and LZMA-alone "
      "streams (slower)",
      Parse, PrintInputFailure, StatusOne};
  return entry;
}

}  // namespace skorvan
