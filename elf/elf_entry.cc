// SPDX-License-Identifier: Apache-2.0
#include "elf/elf_entry.h"

#include <string>

#include "elf/elf.h"
#include "elf/elf_console.h"
#include "elf/elf_json.h"

namespace skorvan {
namespace {

// -elf FILE. A lone -elf is a single word of no command (banner only).
std::optional<Command> Parse(const char*, Words rest) {
  if (rest.size() != 1) return std::nullopt;
  const std::string path = rest[0];
  return Command{[path](Console& console) {
                   ElfCommand(console, path);
                   return 0;
                 },
                 [path](JsonWriter& writer) {
                   ElfJsonSink sink(writer);
                   MeasureElf(path, sink);
                 }};
}

// The ELF command's own words: "File <name> could not be opened." on
// standard error and no separator, also for a read that failed part-way
// (the JSON form tells the two apart and gives the system's reason). A file that is not ELF (the JSON form's failure; the
// console prints its own line) ends with status 0.
void PrintFailure(Console& console, const Failure& failure) {
  Failure shown = failure;
  shown.subject = EscapeControlBytes(failure.subject);
  if (failure.kind == FailureKind::kCannotOpen || failure.kind == FailureKind::kReadError) {
    console.ErrorLine("File " + shown.subject + " could not be opened.");
  } else {
    console.ErrorLine(FailureMessage(shown));
  }
}

int Status(const Failure& failure) { return failure.kind == FailureKind::kNotElf ? 0 : 1; }

}  // namespace

const CommandEntry& ElfEntry() {
  static const CommandEntry entry{
      Scope::kCommand, "-elf", "-elf FILE",
      "entropy, redundancy and standard deviation of every section of an ELF file", Parse,
      PrintFailure, Status};
  return entry;
}

}  // namespace skorvan
