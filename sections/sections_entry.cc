// SPDX-License-Identifier: Apache-2.0
#include "sections/sections_entry.h"

#include <string>

#include "sections/sections.h"
#include "sections/sections_console.h"
#include "sections/sections_json.h"

namespace skorvan {
namespace {

// -sections FILE; -sections without its file, or with more words, is the
// usage line.
std::optional<Command> Parse(const char*, Words rest) {
  if (rest.size() != 1) UsageFailure();
  const std::string path = rest[0];
  return Command{[path](Console& console) {
                   SectionsCommand(console, path);
                   return 0;
                 },
                 [path](JsonWriter& writer) { WriteSectionsJson(writer, path); }};
}

}  // namespace

const CommandEntry& SectionsEntry() {
  static const CommandEntry entry{
      Scope::kCommand, "-sections", "-sections FILE",
      "the sections, headers and overlay of an ELF, PE or Mach-O file (universal files too), "
      "each with its figures and class of data",
      Parse, PrintInputFailure, StatusOne};
  return entry;
}

}  // namespace skorvan
