// SPDX-License-Identifier: Apache-2.0
// What a command of the table is: the contract between app/ (which chooses
// one command from the words and runs it) and the command folders (each of
// which parses its own words, computes its result and renders it).
//
// The words select a command by one word, looked up, never by trying
// parsers in turn (app/table.h):
//   -f FILE [WORD ...]   a command on one file: the file alone (-f FILE),
//                        or the command named by WORD (-range, -map, ...)
//   WORD ...             any other command: -elf, -sections, -scan, -h
// The chosen command's parse function is then given only its own words:
// the file's path (for a command on one file; null otherwise) and the
// words after its naming word. It gives the Command they form, or nullopt
// when they form none (the run then prints the usage line); it throws
// Failure{kUsage} where a command wants the usage line with its own framing.
// Parsing opens no file and writes nothing.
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

// Where a command's naming word stands.
enum class Scope {
  kFile,     // after "-f FILE" (the empty word: the file alone)
  kCommand,  // word 1
};

struct CommandEntry {
  Scope scope;
  std::string_view word;      // the word that names the command ("-map"; "" for -f FILE)
  std::string_view synopsis;  // its words, for --help
  std::string_view summary;   // what it does, for --help
  // `file`: the file's path for Scope::kFile, null otherwise; `rest`: the
  // words after the naming word.
  std::optional<Command> (*parse)(const char* file, Words rest);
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
