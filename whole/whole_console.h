// SPDX-License-Identifier: Apache-2.0
// The whole-file report's console renderer.
#ifndef SKORVAN_WHOLE_WHOLE_CONSOLE_H_
#define SKORVAN_WHOLE_WHOLE_CONSOLE_H_

#include "io/console.h"
#include "whole/whole.h"

namespace skorvan {

// The console report: MD5, name, size, entropy, redundancy, mean and
// standard deviation of the counts, the separator.
void PrintWholeFile(Console& console, const WholeFileResult& result);

}  // namespace skorvan

#endif  // SKORVAN_WHOLE_WHOLE_CONSOLE_H_
