// SPDX-License-Identifier: Apache-2.0
// The table of commands: every command the program has, and the one place
// where the words of a run are matched to one of them. A new command is a
// folder that defines its CommandEntry (cli/command.h) and one line here.
#ifndef SKORVAN_APP_TABLE_H_
#define SKORVAN_APP_TABLE_H_

#include <optional>
#include <span>

#include "cli/command.h"

namespace skorvan {

// Every command, the commands on one file (-f FILE ...) first, in the order
// of --help.
std::span<const CommandEntry* const> CommandTable();

// The entry of the short help screen, -h.
const CommandEntry& HelpEntry();

// What the words of a run select (word 0 the program's name, -json taken
// off). Exactly one of:
//   entry and command     a command and its parsed words;
//   entry and failure     the entry's parser refused its words with a
//                         failure of its own (the usage line in the entry's
//                         framing);
//   failure, no entry     words of no command: kUsage, or kUnknownCommand
//                         for a single word that names nothing.
// Choosing parses words only: it opens no file and writes nothing.
struct Selection {
  const CommandEntry* entry = nullptr;
  std::optional<Command> command;
  std::optional<Failure> failure;
};
Selection SelectCommand(Words words);

}  // namespace skorvan

#endif  // SKORVAN_APP_TABLE_H_
