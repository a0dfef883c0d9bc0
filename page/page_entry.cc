// SPDX-License-Identifier: Apache-2.0
#include "page/page_entry.h"

#include "page/page_console.h"
#include "page/page_json.h"

namespace skorvan {
namespace {

// -f FILE -report PAGE. Any other words are the usage line: no file is
// opened.
std::optional<Command> Parse(const char* file, Words rest) {
  if (rest.size() != 1) return std::nullopt;
  const PageRequest request{file, rest[0]};
  return Command{[request](Console& console) { return ReportCommand(console, request); },
                 [request](JsonWriter& writer) { ReportJsonCommand(writer, request); }};
}

}  // namespace

const CommandEntry& ReportEntry() {
  static const CommandEntry entry{
      Scope::kFile, "-report", "-f FILE -report PAGE",
      "one HTML page to explore a file in a browser: the entropy strip with zoom, regions, codec "
      "streams, containers, sections, a Hilbert view and byte pairs, from one read",
      Parse, PrintInputFailure, StatusOne};
  return entry;
}

}  // namespace skorvan
