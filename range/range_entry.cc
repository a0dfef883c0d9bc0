// SPDX-License-Identifier: Apache-2.0
#include "range/range_entry.h"

#include <cstdlib>
#include <string>

#include "range/range_render.h"

namespace skorvan {
namespace {

// -f FILE -range START END: the numbers are read as atof reads them (a
// word that is no number reads as 0); the range is checked against the file.
std::optional<Command> Parse(Words words) {
  if (words.size() != 6 || !WordIs(words[1], "-f") || !WordIs(words[3], "-range")) {
    return std::nullopt;
  }
  const std::string path = words[2];
  const double start = std::strtod(words[4], nullptr);
  const double end = std::strtod(words[5], nullptr);
  return Command{[=](Console& console) {
                   PrintRange(console, MeasureRange(path, start, end, SequenceFigures::kSkip));
                   return 0;
                 },
                 [=](JsonWriter& writer) {
                   WriteRangeJson(writer, MeasureRange(path, start, end, SequenceFigures::kTake));
                 }};
}

}  // namespace

const CommandSpec& RangeSpec() {
  static const CommandSpec entry{"-range", "-f FILE -range START END",
                                "entropy and redundancy of the bytes from START up to END",
                                Parse, PrintInputFailure, StatusOne};
  return entry;
}

}  // namespace skorvan
