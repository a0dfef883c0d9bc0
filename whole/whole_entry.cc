// SPDX-License-Identifier: Apache-2.0
#include "whole/whole_entry.h"

#include <string>

#include "whole/whole_console.h"
#include "whole/whole_json.h"

namespace skorvan {
namespace {

// -f FILE: the file alone.
std::optional<Command> Parse(const char* file, Words) {
  // Copied into a string so that each closure holds its own path rather than the raw pointer.
  const std::string path = file;
  // The console run skips the sequence figures and the JSON run takes them, so only JSON carries
  // uniformity_p and the battery's class. Each closure measures the file itself when it runs.
  return Command{[path](Console& console) {
                   PrintWholeFile(console, MeasureWholeFile(path, SequenceFigures::kSkip));
                   return 0;
                 },
                 [path](JsonWriter& writer) {
                   WriteWholeFileJson(writer, MeasureWholeFile(path, SequenceFigures::kTake));
                 }};
}

}  // namespace

const CommandEntry& WholeFileEntry() {
  // A function-local static, so it is built on first use and every call returns the same entry.
  static const CommandEntry entry{
      Scope::kFile, "", "-f FILE",
      "MD5, size, entropy, redundancy, mean and standard deviation of the byte counts of a file",
      Parse, PrintInputFailure, StatusOne};
  return entry;
}

}  // namespace skorvan
