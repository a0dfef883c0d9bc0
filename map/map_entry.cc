// SPDX-License-Identifier: Apache-2.0
#include "map/map_entry.h"

#include <string>

#include "map/map_console.h"
#include "map/map_json.h"

namespace skorvan {
namespace {

// -f FILE -map [BLOCK] [-page PAGE]. A bad BLOCK, or words left over, is the
// usage line: no file is opened.
std::optional<Command> Parse(const char* file, Words rest) {
  MapRequest request{file, std::nullopt, std::nullopt};
  std::size_t at = 0;
  if (at < rest.size() && !WordIs(rest[at], "-page")) {
    request.block_size = ParseMapBlockSize(rest[at]);
    if (!request.block_size) return std::nullopt;
    ++at;
  }
  if (at + 2 == rest.size() && WordIs(rest[at], "-page")) {
    request.page_path = rest[at + 1];
    at += 2;
  }
  if (at != rest.size()) return std::nullopt;
  return Command{[request](Console& console) { return MapCommand(console, request); },
                 [request](JsonWriter& writer) { MapJsonCommand(writer, request); }};
}

}  // namespace

const CommandSpec& MapSpec() {
  static const CommandSpec entry{
      Scope::kFile, "-map", "-f FILE -map [BLOCK] [-page PAGE]",
      "where the constant, plain, compressed and random data of a file lies: blocks of BLOCK "
      "bytes (64 to 1G, with K, M or G) merged into regions; -page writes an HTML plot",
      Parse, PrintInputFailure, StatusOne};
  return entry;
}

}  // namespace skorvan
