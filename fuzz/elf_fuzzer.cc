// SPDX-License-Identifier: Apache-2.0
// Drives the ELF command from the bytes of a file to the printed blocks.
//
// Each input is written to an in-memory file that the command opens by
// name, exactly as it opens a file on disk; the blocks go to /dev/null.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "elf/elf.h"
#include "elf/elf_console.h"
#include "fuzz/fuzz_file.h"
#include "io/console.h"
#include "core/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skorvan_fuzz::FuzzFile& file = skorvan_fuzz::FuzzFile::Get("elf-fuzz-input");
  file.Hold(data, size);

  skorvan::Console console(file.sink(), file.sink());
  try {
    skorvan::ElfCommand(console, file.path());
  } catch (const skorvan::Failure&) {
    // An input that exists can always be opened and read.
    std::abort();
  }
  return 0;
}
