// SPDX-License-Identifier: Apache-2.0
#include "whole/whole_console.h"

#include <string>

#include "report/fields.h"

namespace skorvan {

// Writes the lines in a fixed order from a result already measured. uniformity_p is never printed,
// so a result measured with SequenceFigures::kSkip is enough.
void PrintWholeFile(Console& console, const WholeFileResult& result) {
  // The console prints 0 where a figure is undefined (an empty input).
  const double entropy = result.figures.entropy.value_or(0.0);
  console.Line("     MD5-Hash[" + result.path + "] = " + result.md5);
  console.Line("");
  console.Line("     [*] File <" + result.path + ">");
  console.Line("");
  console.Line("      - Offset    : 0");
  console.Line("      - Size      : " + std::to_string(result.size) + " Bytes");
  console.Line("");
  // The percentage and the redundancy are both derived from the same defaulted entropy, so an
  // empty input prints all three from 0.
  console.Line("      - Entropy   : " + FormatNumber(entropy) + " (" +
               FormatNumber(EntropyPercent(entropy)) + "%)");
  console.Line("      - Redundancy: " + FormatNumber(Redundancy(entropy)) + "%");
  console.Line("");
  console.Line("      - A. Mean   : " + FormatNumber(HistogramMean(result.histogram)));
  console.Line("      - StdDev    : " + FormatNumber(HistogramStdDev(result.histogram)));
  console.PrintSeparator();
}

}  // namespace skorvan
