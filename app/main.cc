#include <unistd.h>

#include <cstdio>
#include <new>

#include "app/dispatch.h"

namespace {

// Memory ran out. When memory is that short even the exception that would
// report it may not be allocatable, so the run ends here, at once, with the
// one line a failed run gives. Nothing is lost by not unwinding: output is
// never buffered, and no file is written while memory is being taken.
[[noreturn]] void OutOfMemory() {
  constexpr char kLine[] = "memory error: Cannot allocate memory\n";
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(OutOfMemory);
  skorvan::Console console(stdout, stderr);
  return skorvan::Run(argc, argv, console);
}
