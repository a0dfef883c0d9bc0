// The program's one entry operation: reads the command line, runs one
// command and returns the exit status (0 or 1).
//
//   (no words)                                usage, 1
//   -h                                        help screen, 1
//   -f FILE                                   whole-file report
//   -f FILE -range START END                  range report
//   -f FILE -graph ISVALUE TEMPLATE           graph page
//   -f FILE -map [BLOCK] [-page PAGE]         entropy map (a bad BLOCK:
//                                             usage, 1, file not opened)
//   -f FILE -streams                          codec streams
//   -elf FILE                                 ELF sections
//   -sections FILE                            ELF, PE and Mach-O sections
//   -scan [-jobs N] PATH...                   one JSON line per file (N from 1
//                                             to 1024; default: the cores)
//   any other single word                     banner only, 0
//   anything else                             usage, 1
//
// Every console run starts with the banner. -scan prints none: with or
// without -json its output is JSON Lines (scan/scan_command.h).
//
// With the word -json first, the same words select the same command, and
// the run prints exactly one JSON document on standard output and nothing
// else there (no banner): the command's result (report/json_renderers.h),
// or, for every run that fails, the error document
// {"error": {"code", "message", ...}}. The exit status is the one the
// console form of the same words gives; usage, help and a lone unknown word
// are error documents too (codes "usage" and "unknown_command").
//
// How a command is added: ParseCommand gives, for the words, a Command that
// holds both of its forms, the console one and the JSON one; each computes
// the command's result value and hands it to its renderer. Failures are
// thrown as CommandFailure (io/failure.h) and turned into console text or
// the JSON error document here, in one place each.
//
// In either form, a run that cannot write its standard output ("write
// error: <reason>"), runs out of memory ("memory error: Cannot allocate
// memory") or meets another failure of the system ends with that one line
// on standard error and status 1; standard output stops at the first write
// that failed.
#ifndef SKORVAN_APP_DISPATCH_H_
#define SKORVAN_APP_DISPATCH_H_

#include <functional>
#include <optional>

#include "io/console.h"
#include "report/json_writer.h"

namespace skorvan {

int Run(int argc, const char* const* argv, Console& console);

// A command chosen by the words, ready to run in either form.
struct Command {
  // Prints the console form (after the banner) and returns the status.
  std::function<int(Console&)> console;
  // Writes the JSON document (not yet finished) or throws CommandFailure.
  std::function<void(JsonWriter&)> json;
};

// The command that `argv` (word 0 the program's name, no -json) selects.
Command ParseCommand(int argc, const char* const* argv);

// Reads an int the way atoi does (leading white space, optional sign,
// digits up to the first other character; no digits read as 0), but gives
// nullopt for a number that does not fit an int.
std::optional<int> ParseIntWord(const char* word);

}  // namespace skorvan

#endif  // SKORVAN_APP_DISPATCH_H_
