// SPDX-License-Identifier: Apache-2.0
// The banner printed at the start of every run, and the help screen.
#ifndef SKORVAN_APP_BANNER_H_
#define SKORVAN_APP_BANNER_H_

#include "io/console.h"

namespace skorvan {

// Clears a terminal (only when standard output is one) and prints the
// banner, which ends with an empty line.
void PrintBanner(Console& console);

// Prints the help screen; the caller adds the separator.
void PrintHelp(Console& console);

}  // namespace skorvan

#endif  // SKORVAN_APP_BANNER_H_
