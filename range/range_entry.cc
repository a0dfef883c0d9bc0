// SPDX-License-Identifier: Apache-2.0
#include "range/range_entry.h"

#include <cstdlib>
#include <string>

#include "range/range_console.h"
#include "range/range_json.h"

namespace skorvan {
namespace {

// -f FILE -range START END: the numbers are read as atof reads them (a
// word that is no number reads as 0); the range is checked against the file.
std::optional<Command> Parse(const char* file, Words rest) {
  if (rest.size() != 2) return std::nullopt;
  const std::string path = file;
  const double start = std::strtod(rest[0], nullptr);
  const double end = std::strtod(rest[1], nullptr);
  return Command{[=](Console& console) {
                   PrintRange(console, MeasureRange(path, start, end, SequenceFigures::kSkip));
                   return 0;
                 },
                 [=](JsonWriter& writer) {
                   WriteRangeJson(writer, MeasureRange(path, start, end, SequenceFigures::kTake));
                 }};
}

}  // namespace

const CommandEntry& RangeEntry() {
  static const CommandEntry entry{Scope::kFile, "-range", "-f FILE -range START END",
                                "entropy and redundancy of the bytes from START up to END",
                                Parse, PrintInputFailure, StatusOne};
  return entry;
}

}  // namespace skorvan
