// The program's one entry operation: reads the command line, runs one
// command and returns the exit status (0 or 1).
//
//   (no words)                                usage, 1
//   -h                                        help screen, 1
//   -f FILE                                   whole-file report
//   -f FILE -range START END                  range report
//   -f FILE -graph ISVALUE TEMPLATE           graph page
//   -elf FILE                                 ELF sections
//   -scan [-jobs N] PATH...                   one JSON line per file (N from 1
//                                             to 1024; default: the cores)
//   any other single word                     banner only, 0
//   anything else                             usage, 1
//
// Every run but -scan starts with the banner (-scan writes JSON Lines only). A run that cannot write its standard
// output ("write error: <reason>"), runs out of memory ("memory error:
// Cannot allocate memory") or meets another failure of the system ends with
// that one line on standard error and status 1; standard output stops at
// the first write that failed.
#ifndef SKORVAN_APP_DISPATCH_H_
#define SKORVAN_APP_DISPATCH_H_

#include <optional>

#include "io/console.h"

namespace skorvan {

int Run(int argc, const char* const* argv, Console& console);

// Reads an int the way atoi does (leading white space, optional sign,
// digits up to the first other character; no digits read as 0), but gives
// nullopt for a number that does not fit an int.
std::optional<int> ParseIntWord(const char* word);

}  // namespace skorvan

#endif  // SKORVAN_APP_DISPATCH_H_
