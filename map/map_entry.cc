// SPDX-License-Identifier: Apache-2.0
#include "map/map_entry.h"

#include <string>

#include "map/map_console.h"
#include "map/map_json.h"

namespace skorvan {
namespace {

// -f FILE -map [BLOCK] [-page PAGE]. A bad BLOCK, or words left over, is the
// usage line: no file is opened.
std::optional<Command> Parse(Words words) {
  if (words.size() < 4 || !WordIs(words[1], "-f") || !WordIs(words[3], "-map")) {
    return std::nullopt;
  }
  MapRequest request{words[2], std::nullopt, std::nullopt};
  std::size_t at = 4;
  if (at < words.size() && !WordIs(words[at], "-page")) {
    request.block_size = ParseMapBlockSize(words[at]);
    if (!request.block_size) return std::nullopt;
    ++at;
  }
  if (at + 2 == words.size() && WordIs(words[at], "-page")) {
    request.page_path = words[at + 1];
    at += 2;
  }
  if (at != words.size()) return std::nullopt;
  return Command{[request](Console& console) { return MapCommand(console, request); },
                 [request](JsonWriter& writer) { MapJsonCommand(writer, request); }};
}

}  // namespace

const CommandSpec& MapSpec() {
  static const CommandSpec entry{
      "-map", "-f FILE -map [BLOCK] [-page PAGE]",
      "where the constant, plain, compressed and random data of a file lies: blocks of BLOCK "
      "bytes (64 to 1G, with K, M or G) merged into regions; -page writes an HTML plot",
      Parse, PrintInputFailure, StatusOne};
  return entry;
}

}  // namespace skorvan
