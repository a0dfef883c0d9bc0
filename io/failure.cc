/*
 * Turns a FailureKind into the short code, the message and the exit status reported for it. The
 * three functions each switch on the kind alone, and only the message uses the failure's subject.
 * The ELF and map variants of a kind share its code and message, so the two are told apart only by
 * their exit status. A value outside the enumerators gives "failure" as both code and message.
 */
#include "io/failure.h"

namespace skorvan {

std::string_view FailureCode(FailureKind kind) {
  switch (kind) {
    case FailureKind::kUsage: return "usage";
    case FailureKind::kUnknownCommand: return "unknown_command";
    case FailureKind::kInputUnreadable:
    // Both unreadable-input kinds report "cannot_open", so the code does not show which command
    // failed.
    case FailureKind::kElfInputUnreadable: return "cannot_open";
    case FailureKind::kInputReadError: return "read_error";
    case FailureKind::kInvalidRange: return "invalid_range";
    case FailureKind::kNotElf: return "not_elf";
    case FailureKind::kPageNotCreated:
    case FailureKind::kMapPageNotCreated: return "page_not_created";
    case FailureKind::kPageNotWritten:
    case FailureKind::kMapPageNotWritten: return "page_not_written";
    case FailureKind::kPageIsInput: return "page_is_input";
    case FailureKind::kPageNotAFile: return "page_not_a_file";
  }
  return "failure";
}

std::string FailureMessage(const CommandFailure& failure) {
  const std::string& s = failure.subject;
  switch (failure.kind) {
    // The subject, then one space, then kSynopsis.
    case FailureKind::kUsage: return "usage: " + s + " " + std::string(kSynopsis);
    case FailureKind::kUnknownCommand: return "unknown command: " + s;
    case FailureKind::kInputUnreadable:
    case FailureKind::kElfInputUnreadable: return "File " + s + " could not be opened.";
    case FailureKind::kInputReadError: return "File " + s + " could not be read.";
    // The subject is not used for this kind.
    case FailureKind::kInvalidRange: return "Invalid Range.";
    case FailureKind::kNotElf: return s + " is not an ELF file.";
    case FailureKind::kPageNotCreated:
    case FailureKind::kMapPageNotCreated: return "Page " + s + " could not be created.";
    case FailureKind::kPageNotWritten:
    case FailureKind::kMapPageNotWritten: return "Page " + s + " could not be written.";
    case FailureKind::kPageIsInput:
      return "Page " + s + " is the input file: it is left as it is.";
    case FailureKind::kPageNotAFile:
      return "Page " + s + " is not a regular file: it is left as it is.";
  }
  return "failure";
}

// Only these four kinds give status 0; every other, the kMapPage variants of two of them included,
// gives 1.
int FailureStatus(FailureKind kind) {
  switch (kind) {
    case FailureKind::kUnknownCommand:
    case FailureKind::kNotElf:
    case FailureKind::kPageNotCreated:
    case FailureKind::kPageNotWritten: return 0;
    default: return 1;
  }
}

}  // namespace skorvan
