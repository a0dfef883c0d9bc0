// SPDX-License-Identifier: Apache-2.0
#include "formats/sections_entry.h"

#include <string>

#include "formats/sections.h"
#include "formats/sections_console.h"
#include "formats/sections_json.h"

namespace skorvan {
namespace {

// -sections FILE; -sections without its file, or with more words, is the
// usage line.
std::optional<Command> Parse(Words words) {
  // Words that are not this command yield nullopt.
  if (words.size() < 2 || !WordIs(words[1], "-sections")) return std::nullopt;
  // The right command with the wrong number of words goes to UsageFailure instead.
  if (words.size() != 3) UsageFailure();
  const std::string path = words[2];
  // Each closure keeps its own copy of the path; the console form always reports status 0.
  return Command{[path](Console& console) {
                   SectionsCommand(console, path);
                   return 0;
                 },
                 [path](JsonWriter& writer) { WriteSectionsJson(writer, path); }};
}

}  // namespace

const CommandSpec& SectionsSpec() {
  // Built once, on the first call, and returned by reference afterwards.
  static const CommandSpec entry{
      "-sections", "-sections FILE",
      "the sections, headers and overlay of an ELF, PE or Mach-O file (universal files too), "
      "each with its figures and class of data",
      Parse, PrintInputFailure, StatusOne};
  return entry;
}

}  // namespace skorvan
