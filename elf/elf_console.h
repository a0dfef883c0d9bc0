// SPDX-License-Identifier: Apache-2.0
// The -elf command's console renderer.
#ifndef SKORVAN_ELF_ELF_CONSOLE_H_
#define SKORVAN_ELF_ELF_CONSOLE_H_

#include <string>

#include "elf/elf.h"
#include "io/console.h"

namespace skorvan {

// The console blocks: "      - <path> is not an ELF file." and the
// separator for a file that fails the test; otherwise for each section the
// heading "      [<index>] <name>" (the name with its control bytes
// escaped, see EscapeControlBytes), its offset and size, then the entropy,
// redundancy and standard deviation. (JSON carries names as they are: its
// string escapes already show every control byte.)
class ElfConsoleSink : public ElfSink {
 public:
  explicit ElfConsoleSink(Console& console) : console_(console) {}
  void File(const ElfFileResult& file) override;
  void Section(const ElfSectionResult& section) override;
  bool NeedsFigures() const override { return false; }

 private:
  Console& console_;
};

// MeasureElf into an ElfConsoleSink.
void ElfCommand(Console& console, const std::string& path);

}  // namespace skorvan

#endif  // SKORVAN_ELF_ELF_CONSOLE_H_
