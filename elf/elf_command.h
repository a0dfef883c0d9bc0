// The ELF command: one statistics block for every section of an ELF file.
#ifndef SKORVAN_ELF_ELF_COMMAND_H_
#define SKORVAN_ELF_ELF_COMMAND_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "elf/elf_reader.h"
#include "elf/section_counter.h"
#include "core/byte_histogram.h"
#include "io/console.h"
#include "io/file_source.h"

namespace skorvan {

// The ELF test on the first bytes of a file: true when the first four are
// the values 7F 45 4C 46, each once, in any order ("FLE\x7f" passes too).
// Fewer than four bytes fail.
bool HasElfMagic(std::span<const std::uint8_t> first_bytes);

// Reads up to four bytes from the start of `file` and applies HasElfMagic.
bool IsElfFile(InputFile& file);

// Prints the block of one section: heading "      [<index>] <name>" (the
// name with its control bytes escaped, see EscapeControlBytes), its
// offset and size, then the entropy, redundancy and standard deviation of
// the bytes the file holds in [offset, offset + size), the entropy taken
// over the recorded size. `histogram` must be all zero on entry; it holds
// the section's counts on return. Reads nothing past the end of the file.
void SectionReport(Console& console, SectionCounter& counter, std::size_t index,
                   const std::string& name, const SectionExtent& extent, ByteHistogram& histogram);

// The -elf command. A file that cannot be opened, or a read of it that
// fails anywhere (headers, names, contents), throws
// CommandFailure{kElfInputUnreadable}; a failure in the headers or the
// name table comes before any block is printed. A file that
// fails the ELF test gets "      - <path> is not an ELF file." and the
// separator. Otherwise every section from index 1 on gets its block, each
// with its own offset, size and statistics; a file that passes the test but
// cannot be read as ELF (magic out of order, header cut short, a section
// header table that does not fit in the file, an input that cannot seek)
// prints nothing.
void ElfCommand(Console& console, const std::string& path);

}  // namespace skorvan

#endif  // SKORVAN_ELF_ELF_COMMAND_H_
