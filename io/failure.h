// The one way a command ends a run with exit status 1.
//
// Commands throw CommandFailure where a failure is found; the entry point
// catches it, prints the failure's message and returns status 1. Output that
// was printed before the throw stays where it is. OutputFailure, thrown by
// the console, ends a run the same way.
#ifndef SKORVAN_IO_FAILURE_H_
#define SKORVAN_IO_FAILURE_H_

#include <string>
#include <utility>

namespace skorvan {

enum class FailureKind {
  kInputUnreadable,     // an input file cannot be opened or read
  kElfInputUnreadable,  // the same, found by the ELF test (its own message)
  kInvalidRange,        // a range outside the file, reversed, or not finite
};

struct CommandFailure {
  FailureKind kind;
  std::string subject;  // the file name as typed, where there is one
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

}  // namespace skorvan

#endif  // SKORVAN_IO_FAILURE_H_
