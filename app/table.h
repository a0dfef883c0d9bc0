// SPDX-License-Identifier: Apache-2.0
// The table of commands: every command the program has, in the order in
// which their parsers are tried (the order of --help too). A new command is
// a folder that defines its CommandSpec (cli/command.h) and one line here.
#ifndef SKORVAN_APP_TABLE_H_
#define SKORVAN_APP_TABLE_H_

#include <span>

#include "cli/command.h"

namespace skorvan {

std::span<const CommandSpec* const> CommandTable();

// The entry of the short help screen, -h.
const CommandSpec& HelpSpec();

}  // namespace skorvan

#endif  // SKORVAN_APP_TABLE_H_
