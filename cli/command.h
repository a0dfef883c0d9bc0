// SPDX-License-Identifier: Apache-2.0
// What a command of the table is: the contract between app/ (which chooses
// one command from the words and runs it) and the command folders (each of
// which parses its own words, computes its result and renders it).
//
// A command's folder defines one CommandSpec. Its parse function looks at
// the run's words (word 0 the program's name, without -json) and gives the
// Command they select, or nullopt when they are not this command's; it
// throws Failure{kUsage} for words that are this command's but malformed.
// A Command computes its result only when run, in the form asked for:
//   console  prints after the banner and returns the status of a run that
//            ended as it should (0; the map: 1 when its page failed);
//   json     writes one JSON document through the writer (the runner
//            finishes it), streaming where the result is unbounded.
// Either throws Failure where the run cannot give its result; the runner
// then asks the entry for the console text and the status of that failure,
// so that the console and JSON forms of the same words end with the same
// status.
#ifndef SKORVAN_CLI_COMMAND_H_
#define SKORVAN_CLI_COMMAND_H_

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/failure.h"
#include "io/console.h"
#include "report/json_writer.h"

namespace skorvan {

// The run's words: [0] the program's name, then the words as typed, less a
// leading -json.
using Words = std::span<const char* const>;

struct Command {
  std::function<int(Console&)> console;
  std::function<void(JsonWriter&)> json;
};

// How the output of a command is framed.
enum class Framing {
  kReport,     // console: the banner, then the report; JSON: one document
  kJsonLines,  // JSON Lines in either form, no banner (the scan)
};

struct CommandSpec {
  std::string_view word;      // the word that names the command ("-map")
  std::string_view synopsis;  // its words, for the usage text and --help
  std::string_view summary;   // one line for --help
  std::optional<Command> (*parse)(Words words);
  // Prints a failure of this command on the console (after the banner) and
  // returns its status; the JSON form takes the status from `status`.
  void (*print_failure)(Console& console, const Failure& failure);
  int (*status)(const Failure& failure);
  Framing framing = Framing::kReport;
};

// True when `word` is exactly `expected`.
bool WordIs(const char* word, std::string_view expected);

// Reads an int the way atoi does (leading white space, optional sign,
// digits up to the first other character; no digits read as 0), but gives
// nullopt for a number that does not fit an int.
std::optional<int> ParseIntWord(const char* word);

// [[noreturn]]: throws Failure{kUsage}. Parsers call it for words that name
// their command but do not form it.
[[noreturn]] void UsageFailure();

// The console text of the failures that the commands reading one input
// file share (-f and the commands after it, -sections): an input that
// cannot be opened or read ("      - File <name> could not be opened." on
// standard error, then the separator: the console's line is fixed, and the
// JSON error member carries the code read_error and the system's reason),
// an invalid range, and any other failure as its message on standard
// error. File names have their control bytes escaped.
void PrintInputFailure(Console& console, const Failure& failure);

// Status 1 for every failure.
int StatusOne(const Failure& failure);

}  // namespace skorvan

#endif  // SKORVAN_CLI_COMMAND_H_
