// SPDX-License-Identifier: Apache-2.0
#include "whole/whole_entry.h"

#include <string>

#include "whole/whole_render.h"

namespace skorvan {
namespace {

// -f FILE. A lone -f is a malformed command; -f with other words after the
// file belongs to the commands that follow -f FILE.
std::optional<Command> Parse(Words words) {
  if (words.size() < 2 || !WordIs(words[1], "-f")) return std::nullopt;
  if (words.size() == 2) UsageFailure();
  if (words.size() != 3) return std::nullopt;
  const std::string path = words[2];
  return Command{[path](Console& console) {
                   PrintWholeFile(console, MeasureWholeFile(path, SequenceFigures::kSkip));
                   return 0;
                 },
                 [path](JsonWriter& writer) {
                   WriteWholeFileJson(writer, MeasureWholeFile(path, SequenceFigures::kTake));
                 }};
}

}  // namespace

const CommandSpec& WholeFileSpec() {
  static const CommandSpec entry{
      "-f", "-f FILE",
      "MD5, size, entropy, redundancy, mean and standard deviation of the byte counts of a file",
      Parse, PrintInputFailure, StatusOne};
  return entry;
}

}  // namespace skorvan
