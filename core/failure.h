// SPDX-License-Identifier: Apache-2.0
// The one way a run, or one file of a scan, ends without its result.
//
// A Failure is a code, the subject it concerns (a file name as typed, a
// page's name, the program's name for kUsage, the word for
// kUnknownCommand) and the system's error number where the system
// reported one. `detail` adds what only the finder of the failure knows
// (the synopsis of the commands for kUsage; the structure, offset and
// expectation for a file a reader refused).
//
// Code that finds a failure throws it (Fail). What it looks like is decided
// where it is shown: each command's table entry gives its console text and
// exit status (app/), the JSON error member is written by report/ fields,
// and a scan record names it with the scan's own codes (scan/). The message
// for people (FailureMessage) carries the system's text of the error
// number, so no reason is lost on the way.
//
// OutputFailure, thrown by the console when standard output refuses a
// write, ends a run too: reported on standard error, status 1, in either
// form (there is no standard output left to write a document to).
#ifndef SKORVAN_CORE_FAILURE_H_
#define SKORVAN_CORE_FAILURE_H_

#include <string>
#include <string_view>
#include <utility>

namespace skorvan {

enum class FailureKind {
  kUsage,           // the words do not form a command
  kUnknownCommand,  // a single word that is no command
  kCannotOpen,      // an input cannot be opened (os_error: why; 0: a folder)
  kNotRegularFile,  // a path that is a link, FIFO, socket or device where a
                    // regular file is required (a scan's files; a page's
                    // name that is not a regular file or a link to one)
  kReadError,       // an input was opened, but a read failed part-way
  kListFailed,      // a folder's entries could not all be read (a scan)
  kPseudoFilesystem,  // a path on a pseudo file system (proc, sysfs...), never
                      // read (a scan; detail: the file system's name)
  kInvalidRange,    // a range outside the file, reversed, or not finite
  kNotElf,          // -elf on a file that fails the ELF test
  kPageNotCreated,  // an output page could not be created
  kPageNotWritten,  // an output page could not be written whole
  kPageIsInput,     // an output page asked for at the input itself
  kNoResource,      // memory, threads or another resource ran out
  kInterrupted,     // SIGINT or SIGTERM ended a JSON run (subject: the
                    // signal's name, "SIGINT" or "SIGTERM")
};

struct Failure {
  FailureKind kind;
  std::string subject;
  int os_error = 0;    // the errno of the failed call; 0 when none applies
  std::string detail;  // more for people; may be empty
};

// Standard output refused a write: `error` is the errno of the failure. The
// entry point reports it on standard error and ends the run with status 1.
struct OutputFailure {
  int error;
};

[[noreturn]] inline void Fail(FailureKind kind, std::string subject = {}, int os_error = 0,
                              std::string detail = {}) {
  throw Failure{kind, std::move(subject), os_error, std::move(detail)};
}

// The stable code of the JSON error member: "usage", "unknown_command",
// "cannot_open", "not_regular_file", "read_error", "list_failed",
// "pseudo_filesystem",
// "invalid_range", "not_elf", "page_not_created", "page_not_written",
// "page_is_input", "no_resource".
std::string_view FailureCode(FailureKind kind);

// True where the subject is a file (the input, or the page).
bool FailureHasPath(FailureKind kind);

// The system's text for an error number ("Permission denied").
std::string SystemMessage(int os_error);

// One sentence for people: what failed, on what, and the system's reason
// when there is one ("File x could not be read: Input/output error.").
std::string FailureMessage(const Failure& failure);

}  // namespace skorvan

#endif  // SKORVAN_CORE_FAILURE_H_
