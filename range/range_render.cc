// SPDX-License-Identifier: Apache-2.0
#include "range/range_render.h"

#include "report/fields.h"

namespace skorvan {

// Prints only entropy and redundancy, both derived from the one entropy value, so an empty range
// shows the figures of entropy 0.
void PrintRange(Console& console, const RangeResult& result) {
  // The console prints 0 where a figure is undefined (an empty range).
  const double entropy = result.figures.entropy.value_or(0.0);
  console.Line("     - Entropy   : " + FormatNumber(entropy) + " (" +
               FormatNumber(EntropyPercent(entropy)) + "%)");
  console.Line("     - Redundancy: " + FormatNumber(Redundancy(entropy)) + "%");
  console.PrintSeparator();
}

void WriteRangeJson(JsonWriter& writer, const RangeResult& result) {
  writer.BeginObject();
  writer.BytesField("path", result.path);
  // Offset and length are the range as CheckRange truncated it: start 10.7 and end 20.2 give
  // offset 10 and length trunc(9.5) = 9.
  writer.Field("offset", result.range.offset);
  writer.Field("length", result.range.length);
  WriteFiguresJson(writer, result.figures, true);
  WriteCountsJson(writer, result.histogram);
  writer.EndObject();
}

}  // namespace skorvan
