// Drives the ELF command from the bytes of a file to the printed blocks.
//
// Each input is written to an in-memory file that the command opens by
// name, exactly as it opens a file on disk; the blocks go to /dev/null.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "elf/elf_command.h"
#include "io/console.h"
#include "io/failure.h"

namespace {

struct Sandbox {
  int fd = ::memfd_create("elf-fuzz-input", MFD_CLOEXEC);
  std::FILE* sink = std::fopen("/dev/null", "w");
  std::string path = "/proc/self/fd/" + std::to_string(fd);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Sandbox* sandbox = new Sandbox;
  if (sandbox->fd < 0 || sandbox->sink == nullptr) std::abort();
  if (::ftruncate(sandbox->fd, 0) != 0) std::abort();
  if (size > 0 && ::pwrite(sandbox->fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  skorvan::Console console(sandbox->sink, sandbox->sink);
  try {
    skorvan::ElfCommand(console, sandbox->path);
  } catch (const skorvan::CommandFailure&) {
    // An input that exists can always be opened and read.
    std::abort();
  }
  return 0;
}
