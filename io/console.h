// Console output shared by every report.
//
// Every line is written whole and flushed at once, so that standard output
// and standard error interleave in the order the lines were produced when
// both go to one pipe. Numbers are formatted by FormatNumber and nowhere else.
#ifndef SKORVAN_IO_CONSOLE_H_
#define SKORVAN_IO_CONSOLE_H_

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

class Console {
 public:
  Console(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

  // Writes text and a line end to standard output, then flushes.
  void Line(std::string_view text);
  // Writes text and a line end to standard error, then flushes.
  void ErrorLine(std::string_view text);
  // Writes raw bytes to standard output (no line end), then flushes.
  void Raw(std::string_view bytes);
  // An empty line, then the separator line.
  void PrintSeparator();

  // True when standard output / standard error is a terminal.
  bool OutIsTerminal() const;
  bool ErrIsTerminal() const;
  std::FILE* out() const { return out_; }
  std::FILE* err() const { return err_; }

 private:
  static void Write(std::FILE* stream, std::string_view text, bool line_end);

  std::FILE* out_;
  std::FILE* err_;
};

}  // namespace skorvan

#endif  // SKORVAN_IO_CONSOLE_H_
