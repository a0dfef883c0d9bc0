// SPDX-License-Identifier: Apache-2.0
// --help and --version: printed alone (no banner), status 0, so that other
// tools (help2man, scripts) can read them. The short -h screen is a command
// of the table (HelpEntry) and keeps its fixed text.
#ifndef SKORVAN_APP_HELP_H_
#define SKORVAN_APP_HELP_H_

#include "io/console.h"

namespace skorvan {

// Every command of the table: its synopsis and what it does, the options
// and the exit statuses.
void PrintFullHelp(Console& console);

// "skorvan VERSION".
void PrintVersion(Console& console);

}  // namespace skorvan

#endif  // SKORVAN_APP_HELP_H_
