// SPDX-License-Identifier: Apache-2.0
#include "range/range_console.h"

#include "report/fields.h"

namespace skorvan {

void PrintRange(Console& console, const RangeResult& result) {
  // The console prints 0 where a figure is undefined (an empty range).
  const double entropy = result.figures.entropy.value_or(0.0);
  console.Line("     - Entropy   : " + FormatNumber(entropy) + " (" +
               FormatNumber(EntropyPercent(entropy)) + "%)");
  console.Line("     - Redundancy: " + FormatNumber(Redundancy(entropy)) + "%");
  console.PrintSeparator();
}

}  // namespace skorvan
