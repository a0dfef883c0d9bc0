// SPDX-License-Identifier: Apache-2.0
#include "core/failure.h"

#include <cstring>

namespace skorvan {

// Maps each kind to a fixed snake_case code; a value outside the listed enumerators falls through
// to "failure".
std::string_view FailureCode(FailureKind kind) {
  switch (kind) {
    case FailureKind::kUsage: return "usage";
    case FailureKind::kUnknownCommand: return "unknown_command";
    case FailureKind::kCannotOpen: return "cannot_open";
    case FailureKind::kNotRegularFile: return "not_regular_file";
    case FailureKind::kReadError: return "read_error";
    case FailureKind::kListFailed: return "list_failed";
    case FailureKind::kPseudoFilesystem: return "pseudo_filesystem";
    case FailureKind::kInvalidRange: return "invalid_range";
    case FailureKind::kNotElf: return "not_elf";
    case FailureKind::kPageNotCreated: return "page_not_created";
    case FailureKind::kPageNotWritten: return "page_not_written";
    case FailureKind::kPageIsInput: return "page_is_input";
    case FailureKind::kNoResource: return "no_resource";
    case FailureKind::kInterrupted: return "interrupted";
  }
  return "failure";
}

// False for exactly four kinds (usage, unknown command, out of resources, interrupted) and true
// for every other kind.
bool FailureHasPath(FailureKind kind) {
  return kind != FailureKind::kUsage && kind != FailureKind::kUnknownCommand &&
         kind != FailureKind::kNoResource && kind != FailureKind::kInterrupted;
}

// The 256-byte buffer bounds what strerror_r writes into it, and the returned pointer is copied
// into the std::string before `text` goes out of scope.
std::string SystemMessage(int os_error) {
  char text[256];
  // The GNU strerror_r returns the text, which may or may not be `text`.
  return ::strerror_r(os_error, text, sizeof text);
}

// Builds the sentence in three steps: a kind-specific phrase around `subject`, then the system
// text when `os_error` is non-zero, then `detail`. For example, kReadError with subject "a.bin",
// an os_error and an empty detail gives "File a.bin could not be read: " followed by the system
// text, then ".".
std::string FailureMessage(const Failure& failure) {
  const std::string& s = failure.subject;
  std::string message;
  switch (failure.kind) {
    case FailureKind::kUsage: message = "usage: " + s; break;
    case FailureKind::kUnknownCommand: message = "unknown command: " + s; break;
    case FailureKind::kCannotOpen: message = "File " + s + " could not be opened"; break;
    case FailureKind::kNotRegularFile: message = s + " is not a regular file"; break;
    case FailureKind::kReadError: message = "File " + s + " could not be read"; break;
    case FailureKind::kListFailed: message = "Folder " + s + " could not be listed"; break;
    case FailureKind::kPseudoFilesystem: message = s + " is on a pseudo file system; not read"; break;
    // This message and the out-of-resources one ignore `subject`.
    case FailureKind::kInvalidRange: message = "Invalid Range"; break;
    case FailureKind::kNotElf: message = s + " is not an ELF file"; break;
    case FailureKind::kPageNotCreated: message = "Page " + s + " could not be created"; break;
    case FailureKind::kPageNotWritten: message = "Page " + s + " could not be written"; break;
    case FailureKind::kPageIsInput:
      message = "Page " + s + " is the input file: it is left as it is";
      break;
    case FailureKind::kNoResource: message = "out of resources"; break;
    case FailureKind::kInterrupted: message = "stopped by " + s; break;
  }
  // The system text always comes before `detail`.
  if (failure.os_error != 0) message += ": " + SystemMessage(failure.os_error);
  // The words' failures quote the words, with no full stop after them.
  if (failure.kind == FailureKind::kUsage) {
    return failure.detail.empty() ? message : message + " " + failure.detail;
  }
  // An unknown command's `detail` is dropped entirely.
  if (failure.kind == FailureKind::kUnknownCommand) return message;
  if (!failure.detail.empty()) message += ": " + failure.detail;
  // Every kind except the two above ends with a full stop.
  return message + ".";
}

}  // namespace skorvan
