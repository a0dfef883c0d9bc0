// SPDX-License-Identifier: Apache-2.0
#include "elf/elf_console.h"

#include "report/fields.h"

namespace skorvan {

void ElfConsoleSink::File(const ElfFileResult& file) {
  if (file.is_elf) return;
  console_.Line("      - " + file.path + " is not an ELF file.");
  console_.PrintSeparator();
}

void ElfConsoleSink::Section(const ElfSectionResult& section) {
  console_.Line("      [" + std::to_string(section.index) + "] " + EscapeControlBytes(section.name));
  console_.Line("       - Offset    : " + FormatNumber(static_cast<double>(section.extent.offset)));
  console_.Line("       - Size      : " + FormatNumber(static_cast<double>(section.extent.size)));
  // The console prints 0 where a figure is undefined (no byte in the file).
  const double entropy =
      section.bytes_in_file == 0
          ? 0.0
          : HistogramEntropy(section.histogram, static_cast<double>(section.extent.size));
  console_.Line("       - Entropy   : " + FormatNumber(entropy) + " (" +
                FormatNumber(EntropyPercent(entropy)) + "%)");
  console_.Line("       - Redundancy: " + FormatNumber(Redundancy(entropy)) + "%");
  console_.Line("       - StdDev.   : " + FormatNumber(HistogramStdDev(section.histogram)));
  console_.Line("");
}

void ElfCommand(Console& console, const std::string& path) {
  // Seven lines a section: into a file or pipe they go out in batches (a
  // failure's line on standard error still comes after them).
  console.HoldLines();
  ElfConsoleSink sink(console);
  MeasureElf(path, sink);
  console.ReleaseLines();
}

}  // namespace skorvan
