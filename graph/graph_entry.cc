// SPDX-License-Identifier: Apache-2.0
#include "graph/graph_entry.h"

#include <string>

#include "graph/graph_console.h"
#include "graph/graph_json.h"

namespace skorvan {
namespace {

// -f FILE -graph ISVALUE TEMPLATE: ISVALUE 0 or 1 and TEMPLATE 1 to 7, read
// as atoi reads them; other numbers make no command (the usage line), and
// no file is opened for them.
std::optional<Command> Parse(const char* file, Words rest) {
  if (rest.size() != 2) return std::nullopt;
  const std::optional<int> show = ParseIntWord(rest[0]);
  const std::optional<int> colour = ParseIntWord(rest[1]);
  if (!show || (*show != 0 && *show != 1) || !colour || *colour < 1 || *colour > 7) {
    return std::nullopt;
  }
  const std::string path = file;
  const bool show_values = *show == 1;
  const int colour_template = *colour;
  return Command{[=](Console& console) {
                   PrintGraph(console, MakeGraph(path, show_values, colour_template));
                   return 0;
                 },
                 [=](JsonWriter& writer) {
                   WriteGraphJson(writer, MakeGraph(path, show_values, colour_template));
                 }};
}

// A page that could not be saved is told as the page's own lines, and the
// run still ends with status 0; an input that cannot be read as for -f.
void PrintFailure(Console& console, const Failure& failure) {
  if (failure.kind == FailureKind::kPageNotCreated) {
    PrintSaveOutcome(console, failure.subject, SaveOutcome::kNotCreated);
  } else if (failure.kind == FailureKind::kPageNotWritten) {
    PrintSaveOutcome(console, failure.subject, SaveOutcome::kNotWritten);
  } else {
    PrintInputFailure(console, failure);
  }
}

int Status(const Failure& failure) {
  return failure.kind == FailureKind::kPageNotCreated ||
                 failure.kind == FailureKind::kPageNotWritten
             ? 0
             : 1;
}

}  // namespace

const CommandEntry& GraphEntry() {
  static const CommandEntry entry{
      Scope::kFile, "-graph", "-f FILE -graph ISVALUE TEMPLATE",
      "an HTML page FILE.htm of the 256 byte counts as a coloured 16 x 16 grid (ISVALUE 0 or 1: "
      "counts hidden or shown; TEMPLATE 1 to 7: the colours)",
      Parse, PrintFailure, Status};
  return entry;
}

}  // namespace skorvan
