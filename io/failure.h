// The one way a command ends a run that did not give its result.
//
// Commands throw CommandFailure where a failure is found; the entry point
// catches it, prints the failure's message (console text, or the JSON error
// document of report/json_renderers.h) and returns the failure's exit
// status. Output that was printed before the throw stays where it is.
//
// Each kind has a stable code for the JSON error document and the exit
// status of the console command that meets it. Most end with status 1; the
// kinds the console reports with status 0 (a file that is not ELF, a graph
// page that could not be saved, a lone unknown word) keep it in JSON too.
//
// OutputFailure, thrown by the console when standard output refuses a
// write, ends a run too: reported on standard error, status 1, in either
// form (there is no standard output left to write a document to).
#ifndef SKORVAN_IO_FAILURE_H_
#define SKORVAN_IO_FAILURE_H_

#include <string>
#include <string_view>
#include <utility>

namespace skorvan {

enum class FailureKind {
  kUsage,               // the words do not form a command (status 1)
  kUnknownCommand,      // a single word that is no command (status 0)
  kInputUnreadable,     // an input file cannot be opened
  kInputReadError,      // an input file was opened, but a read failed
  kElfInputUnreadable,  // the same, found by the ELF test (its own message)
  kInvalidRange,        // a range outside the file, reversed, or not finite
  kNotElf,              // -elf on a file that fails the ELF test (status 0)
  kPageNotCreated,      // the graph page could not be created (status 0)
  kPageNotWritten,      // the graph page could not be written whole (status 0)
  kMapPageNotCreated,   // the map's page could not be created (status 1)
  kMapPageNotWritten,   // the map's page could not be written whole (status 1)
  kPageIsInput,         // a page asked for at the input itself (status 1)
  kPageNotAFile,        // a page asked for at a device, FIFO, socket or folder (status 1)
};

struct CommandFailure {
  FailureKind kind;
  std::string subject;  // the file name as typed (the page's for the page kinds),
                        // the program's name for kUsage, the word for kUnknownCommand
  int os_error = 0;     // the errno of a failed open or read; 0 when none applies
};

// Standard output refused a write: `error` is the errno of the failure. The
// entry point reports it on standard error and ends the run with status 1.
struct OutputFailure {
  int error;
};

[[noreturn]] inline void Fail(FailureKind kind, std::string subject = {}, int os_error = 0) {
  throw CommandFailure{kind, std::move(subject), os_error};
}

// "usage", "unknown_command", "cannot_open", "read_error", "invalid_range",
// "not_elf", "page_not_created", "page_not_written", "page_is_input",
// "page_not_a_file".
std::string_view FailureCode(FailureKind kind);

// One sentence for people, naming the subject where there is one.
std::string FailureMessage(const CommandFailure& failure);

// The exit status of a run that ends with this failure: 0 or 1.
int FailureStatus(FailureKind kind);

// The synopsis of every command, as the JSON usage error gives it.
inline constexpr std::string_view kSynopsis =
    "[-json] -f FILE | -f FILE -range START END | -f FILE -graph ISVALUE TEMPLATE | "
    "-elf FILE | -sections FILE | -h";

}  // namespace skorvan

#endif  // SKORVAN_IO_FAILURE_H_
