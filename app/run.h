// SPDX-License-Identifier: Apache-2.0
// The program's one entry operation: reads the command line, runs one
// command of the table (app/table.h) and returns the exit status.
//
//   (no words), words of no command       the usage line, 1
//   a single word that is no command      the banner only, 0
//   --help, --version (alone)             printed without the banner, 0
//   -json WORDS...                        the command that WORDS select, as
//                                         one JSON document
//
// Every console run starts with the banner, then the command's report; a
// failure is printed in the command's own words (its table entry's
// print_failure) with the entry's status. -scan prints no banner: with or
// without -json its output is JSON Lines, and a failure of its words is one
// line, the error document below.
//
// With -json the run prints exactly one JSON document on standard output
// and nothing else there, and ends with the status that the console form of
// the same words gives: the command's document; or, for a run that fails
// before its document starts, the document {"error": {...}}; or, for a
// failure found after part of the document has gone out, that document
// closed with an "error" member as the last member of its top object
// (report/fields.h). Usage, -h and a lone unknown word are error documents
// too (codes "usage" and "unknown_command").
//
// In either form, a run that cannot write its standard output ("write
// error: <reason>"), runs out of memory ("memory error: Cannot allocate
// memory") or meets another failure of the system ends with that one line
// on standard error and status 1; standard output stops at the first write
// that failed.
#ifndef SKORVAN_APP_RUN_H_
#define SKORVAN_APP_RUN_H_

#include "io/console.h"

namespace skorvan {

int Run(int argc, const char* const* argv, Console& console);

}  // namespace skorvan

#endif  // SKORVAN_APP_RUN_H_
