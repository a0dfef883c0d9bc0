// SPDX-License-Identifier: Apache-2.0
// Console output shared by every report.
//
// Every line is written whole and at once, so that standard output and
// standard error interleave in the order the lines were produced when both
// go to one pipe. Numbers are formatted by FormatNumber and nowhere else.
//
// Lines may be held for a while instead (HoldLines), for commands that write
// many: they are then written a batch at a time, and always before anything
// that goes to standard error, so the order between the two stays.
//
// Writes to standard output are checked: a short write is continued, an
// interrupted one retried, and one that would block waits until the output
// takes more. The first write that fails throws OutputFailure with its
// errno, so nothing is ever reported as done that did not reach the output.
// Where SIGPIPE keeps its default action a write to a pipe whose reader has
// gone ends the process by that signal, as for any other program. Writes to
// standard error are best effort: there is nowhere left to report their
// failure.
#ifndef SKORVAN_IO_CONSOLE_H_
#define SKORVAN_IO_CONSOLE_H_

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace skorvan {

// The line that closes every block of output.
inline constexpr std::string_view kSeparatorLine =
    "\t    [----------------------------------------------------]";

// Formats a double as the "%g" conversion does (six significant digits,
// trailing zeros dropped), except that an exponent always has at least
// three digits: 1048576 -> "1.04858e+006", 0.00001 -> "1e-005".
std::string FormatNumber(double value);

// A name read from a file, made safe for a terminal: every byte below 0x20
// and the byte 0x7F becomes "\x" and two lowercase hex digits ("\x1b");
// every other byte stays as it is, so ordinary names are unchanged.
std::string EscapeControlBytes(std::string_view name);

// The system call that writes to a descriptor; tests put another in its place.
using WriteFunction = ssize_t (*)(int fd, const void* data, std::size_t size);

class Console {
 public:
  Console(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

  // Writes text and a line end to standard output.
  void Line(std::string_view text);
  // Writes text and a line end to standard error.
  void ErrorLine(std::string_view text);
  // Writes raw bytes to standard output (no line end).
  void Raw(std::string_view bytes);
  // An empty line, then the separator line.
  void PrintSeparator();

  // From now on, when standard output is not a terminal, Line() gathers
  // lines and writes them kHeldBytes at a time; on a terminal each still
  // appears as it is made. ErrorLine() writes what is held first and stops
  // holding, so a command that fails part-way loses none of its lines and
  // what is printed after the error goes out at once.
  static constexpr std::size_t kHeldBytes = 16384;
  void HoldLines();
  // Writes what is held and stops holding. Throws OutputFailure as Line()
  // does.
  void ReleaseLines();

  // Throws OutputFailure{EPIPE} when standard output is a pipe or socket
  // whose reader has gone; otherwise does nothing. Long reads call it
  // between blocks so that a run whose output nobody takes stops early.
  void CheckOutputOpen() const;

  // True when standard output / standard error is a terminal.
  bool OutIsTerminal() const;
  bool ErrIsTerminal() const;
  std::FILE* err() const { return err_; }

  void set_write_function(WriteFunction write) { write_ = write; }

 private:
  // Writes every byte of `text` (and a line end) to `stream`; returns 0 or
  // the errno of the write that failed.
  int Write(std::FILE* stream, std::string_view text, bool line_end) const;
  void WriteOut(std::string_view text, bool line_end) const;

  // Writes what is held; 0 or the errno of the failed write.
  int WriteHeld();

  std::FILE* out_;
  std::FILE* err_;
  bool holding_ = false;
  std::string held_;
  WriteFunction write_ = nullptr;  // nullptr: write(2)
  mutable int out_is_pipe_ = -1;   // -1: not known yet
};

}  // namespace skorvan

#endif  // SKORVAN_IO_CONSOLE_H_
