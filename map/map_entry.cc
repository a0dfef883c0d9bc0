// SPDX-License-Identifier: Apache-2.0
#include "map/map_entry.h"

#include <string>

#include "map/map_console.h"
#include "map/map_json.h"

namespace skorvan {
namespace {

// Wraps a parsed request into the command's two outputs; the console and JSON closures each
// capture their own copy of it, and a parse failure returns nullopt before either is made.
std::optional<Command> Parse(const char* file, Words rest) {
  const std::optional<MapRequest> request = ParseMapWords(file, rest);
  if (!request) return std::nullopt;
  return Command{[request = *request](Console& console) { return MapCommand(console, request); },
                 [request = *request](JsonWriter& writer) { MapJsonCommand(writer, request); }};
}

}  // namespace

std::optional<MapRequest> ParseMapWords(const char* file, Words rest) {
  MapRequest request{file, std::nullopt, std::nullopt, {}};
  bool headerless = false;
  // The index moves by one word, or by two for -page and its PAGE. "-page p.html 4K" fails at "4K"
  // because page_path is already set, and a repeated -headerless fails too.
  for (std::size_t at = 0; at < rest.size();) {
    if (WordIs(rest[at], "-headerless")) {
      if (headerless) return std::nullopt;
      headerless = true;
      ++at;
    } else if (WordIs(rest[at], "-page")) {
      if (request.page_path || at + 1 == rest.size()) return std::nullopt;
      request.page_path = rest[at + 1];
      at += 2;
    } else {
      // BLOCK: once, before -page.
      if (request.block_size || request.page_path) return std::nullopt;
      // Any word that is not -page or -headerless, unknown flags included, goes to
      // ParseMapBlockSize, and its nullopt ends the parse.
      request.block_size = ParseMapBlockSize(rest[at]);
      if (!request.block_size) return std::nullopt;
      ++at;
    }
  }
  request.streams.headerless = headerless;
  return request;
}

const CommandEntry& MapEntry() {
  // Built once on the first call and returned by reference, so every caller shares the same entry.
  static const CommandEntry entry{
      Scope::kFile, "-map", "-f FILE -map [BLOCK] [-page PAGE] [-headerless]",
      "where the constant, plain, compressed and random data of a file lies: blocks of BLOCK "
      "bytes (64 to 1G, with K, M or G) merged into regions; -page writes an HTML plot; "
      "-headerless also cuts them at raw deflate and LZMA-alone streams (slower)",
      Parse, PrintInputFailure, StatusOne};
  return entry;
}

}  // namespace skorvan
