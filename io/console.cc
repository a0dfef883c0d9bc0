// SPDX-License-Identifier: Apache-2.0
#include "io/console.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "core/failure.h"

namespace skorvan {
namespace {

// Writes all of `data` to `fd`; returns 0 or the errno of the failure.
int WriteAll(int fd, std::string_view data, WriteFunction write_function) {
  while (!data.empty()) {
    const ssize_t n = write_function(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return EIO;  // a write that takes nothing would loop for ever
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      // A non-blocking descriptor that is full: wait until it takes more.
      pollfd wait{fd, POLLOUT, 0};
      if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    return error;
  }
  return 0;
}

ssize_t SystemWrite(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

}  // namespace

std::string FormatNumber(double value) {
  // std::to_chars in general form with precision 6 writes what "%g" writes
  // in the C locale, several times faster (files of many sections print
  // millions of numbers).
  char buffer[64];
  const std::to_chars_result end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  std::string text(buffer, end.ptr);
  // "%g" writes at least two exponent digits; widen to three.
  const std::size_t e = text.find('e');
  if (e != std::string::npos && e + 2 <= text.size()) {
    const std::size_t digits = text.size() - (e + 2);
    if (digits < 3) text.insert(e + 2, 3 - digits, '0');
  }
  return text;
}

std::string EscapeControlBytes(std::string_view name) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    } else {
      text += c;
    }
  }
  return text;
}

int Console::Write(std::FILE* stream, std::string_view text, bool line_end) const {
  std::string whole;
  if (line_end) {
    whole.reserve(text.size() + 1);
    whole.append(text).push_back('\n');
    text = whole;
  }
  const int fd = ::fileno(stream);
  if (fd < 0) {
    // A stream with no descriptor (an in-memory one): through stdio.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
        std::fflush(stream) != 0) {
      return errno != 0 ? errno : EIO;
    }
    return 0;
  }
  // Whatever stdio may still hold goes first, to keep the order.
  if (std::fflush(stream) != 0) return errno != 0 ? errno : EIO;
  return WriteAll(fd, text, write_ != nullptr ? write_ : SystemWrite);
}

void Console::WriteOut(std::string_view text, bool line_end) const {
  if (const int error = Write(out_, text, line_end); error != 0) throw OutputFailure{error};
}

void Console::Line(std::string_view text) {
  if (!holding_) {
    WriteOut(text, true);
    return;
  }
  held_.append(text).push_back('\n');
  if (held_.size() < kHeldBytes) return;
  if (const int error = WriteHeld(); error != 0) throw OutputFailure{error};
}

void Console::ErrorLine(std::string_view text) {
  // Held lines go first; should they fail, the error line is still written.
  holding_ = false;
  WriteHeld();
  Write(err_, text, true);
}

void Console::Raw(std::string_view bytes) {
  if (const int error = WriteHeld(); error != 0) throw OutputFailure{error};
  WriteOut(bytes, false);
}

void Console::HoldLines() { holding_ = !OutIsTerminal(); }

void Console::ReleaseLines() {
  holding_ = false;
  if (const int error = WriteHeld(); error != 0) throw OutputFailure{error};
}

int Console::WriteHeld() {
  if (held_.empty()) return 0;
  const int error = Write(out_, held_, false);
  held_.clear();
  return error;
}

void Console::PrintSeparator() {
  Line("");
  Line(kSeparatorLine);
}

void Console::CheckOutputOpen() const {
  const int fd = ::fileno(out_);
  if (fd < 0) return;
  if (out_is_pipe_ < 0) {
    // Asked once: what standard output is does not change during a run.
    struct stat info {};
    out_is_pipe_ =
        ::fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) ? 1 : 0;
  }
  if (out_is_pipe_ == 0) return;
  // The write end of a pipe whose read end is closed polls as an error.
  pollfd check{fd, POLLOUT, 0};
  if (::poll(&check, 1, 0) != 1 || (check.revents & (POLLERR | POLLHUP)) == 0) return;
  // The next write would get SIGPIPE: where that signal keeps its default
  // action the run ends by it now, as it would then.
  struct sigaction action {};
  if (::sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler == SIG_DFL) {
    ::raise(SIGPIPE);
  }
  throw OutputFailure{EPIPE};
}

bool Console::OutIsTerminal() const { return isatty(fileno(out_)) == 1; }

bool Console::ErrIsTerminal() const { return isatty(fileno(err_)) == 1; }

}  // namespace skorvan
