// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <cstdio>
#include <new>

#include "app/run.h"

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

// Installed before any other static constructor of the program and of the
// libraries linked into it (LLVM's allocate while they run), so that memory
// running out before main ends the same way as after.
struct OutOfMemoryHandler {
  OutOfMemoryHandler() { std::set_new_handler(OutOfMemory); }
};
__attribute__((init_priority(101))) OutOfMemoryHandler out_of_memory_handler;

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(OutOfMemory);
  skorvan::Console console(stdout, stderr);
  return skorvan::Run(argc, argv, console);
}
