// SPDX-License-Identifier: Apache-2.0
// The range report's console renderer.
#ifndef SKORVAN_RANGE_RANGE_CONSOLE_H_
#define SKORVAN_RANGE_RANGE_CONSOLE_H_

#include "io/console.h"
#include "range/range.h"

namespace skorvan {

// The console report: entropy and redundancy, the separator.
void PrintRange(Console& console, const RangeResult& result);

}  // namespace skorvan

#endif  // SKORVAN_RANGE_RANGE_CONSOLE_H_
