// SPDX-License-Identifier: Apache-2.0
// Drives -sections from the bytes of a file to the printed blocks and the
// JSON document.
//
// Each input is written to an in-memory file that the command opens by
// name, exactly as it opens a file on disk; the output goes to /dev/null.
// The PE and Mach-O readers are also run over a copy of the input that
// ends right at an unreadable page, so that a read even one byte past the
// end of the file faults here (LLVM is not built with the sanitizers, and
// in the program small files sit in a heap buffer where such a read would
// go unseen).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "formats/binary_format.h"
#include "formats/object_layout.h"
#include "sections/sections.h"
#include "sections/sections_console.h"
#include "sections/sections_json.h"
#include "fuzz/fuzz_file.h"
#include "io/console.h"
#include "core/failure.h"

namespace {

// Runs the layout readers over a copy of `data` followed by a page that
// cannot be read.
void ReadGuarded(const std::uint8_t* data, std::size_t size) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t room = (size + page - 1) / page * page;
  void* region = ::mmap(nullptr, room + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) std::abort();
  auto* base = static_cast<std::uint8_t*>(region);
  if (::mprotect(base + room, page, PROT_NONE) != 0) std::abort();
  std::uint8_t* copy = base + room - size;
  if (size > 0) std::memcpy(copy, data, size);
  const std::span<const std::uint8_t> bytes(copy, size);
  const skorvan::BinaryFormat format = skorvan::DetectBinaryFormat(bytes);
  if (format != skorvan::BinaryFormat::kNone && format != skorvan::BinaryFormat::kElf) {
    skorvan::ReadLayoutFromBytes(bytes, format);
  }
  ::munmap(region, room + page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  skorvan_fuzz::FuzzFile& file = skorvan_fuzz::FuzzFile::Get("sections-fuzz-input");
  file.Hold(data, size);

  ReadGuarded(data, size);
  skorvan::Console console(file.sink(), file.sink());
  try {
    const skorvan::SectionsResult result = skorvan::ComputeSections(file.path());
    skorvan::PrintSections(console, result);
    // The document written from the whole result and the one written as
    // the sections are measured are the same.
    std::string replayed, streamed;
    skorvan::JsonWriter json([&replayed](std::string_view text) { replayed += text; });
    skorvan::WriteSectionsJson(json, result);
    json.Finish();
    skorvan::JsonWriter streaming([&streamed](std::string_view text) { streamed += text; });
    skorvan::WriteSectionsJson(streaming, file.path());
    streaming.Finish();
    if (replayed != streamed) std::abort();
  } catch (const skorvan::Failure&) {
    // An input that exists can always be opened and read.
    std::abort();
  }
  return 0;
}
