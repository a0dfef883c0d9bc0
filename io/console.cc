#include "io/console.h"

#include <unistd.h>

namespace skorvan {

std::string FormatNumber(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  std::string text(buffer);
  // "%g" writes at least two exponent digits; widen to three.
  const std::size_t e = text.find('e');
  if (e != std::string::npos && e + 2 <= text.size()) {
    const std::size_t digits = text.size() - (e + 2);
    if (digits < 3) text.insert(e + 2, 3 - digits, '0');
  }
  return text;
}

void Console::Write(std::FILE* stream, std::string_view text, bool line_end) {
  std::fwrite(text.data(), 1, text.size(), stream);
  if (line_end) std::fputc('\n', stream);
  std::fflush(stream);
}

void Console::Line(std::string_view text) { Write(out_, text, true); }

void Console::ErrorLine(std::string_view text) { Write(err_, text, true); }

void Console::Raw(std::string_view bytes) { Write(out_, bytes, false); }

void Console::PrintSeparator() {
  Line("");
  Line(kSeparatorLine);
}

bool Console::OutIsTerminal() const { return isatty(fileno(out_)) == 1; }

bool Console::ErrIsTerminal() const { return isatty(fileno(err_)) == 1; }

}  // namespace skorvan
