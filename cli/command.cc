// SPDX-License-Identifier: Apache-2.0
#include "cli/command.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace skorvan {

// A null word (one past the last typed word) compares unequal instead of being read.
bool WordIs(const char* word, std::string_view expected) {
  return word != nullptr && std::string_view(word) == expected;
}

std::optional<int> ParseIntWord(const char* word) {
  // errno is cleared because strtol sets ERANGE only on overflow; a stale value would reject a
  // valid number.
  errno = 0;
  const long value = std::strtol(word, nullptr, 10);
  // The int bounds matter where long is wider: "3000000000" fits a 64-bit long but not an int.
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

void UsageFailure() { Fail(FailureKind::kUsage); }

void PrintInputFailure(Console& console, const Failure& failure) {
  const std::string name = EscapeControlBytes(failure.subject);
  switch (failure.kind) {
    case FailureKind::kCannotOpen:
    case FailureKind::kReadError:
      console.ErrorLine("      - File " + name + " could not be opened.");
      break;
    case FailureKind::kInvalidRange:
      console.Line("");
      console.Line("\t\t\t\tInvalid Range.");
      break;
    default: {
      // This copy carries the escaped name, so the caller's failure keeps its raw subject.
      Failure shown = failure;
      shown.subject = name;
      console.ErrorLine("      - " + FailureMessage(shown));
      break;
    }
  }
  console.PrintSeparator();
}

int StatusOne(const Failure&) { return 1; }

}  // namespace skorvan
