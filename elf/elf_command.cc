#include "elf/elf_command.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "elf/section_counter.h"
#include "io/failure.h"

namespace skorvan {

bool HasElfMagic(std::span<const std::uint8_t> first_bytes) {
  constexpr std::array<std::uint8_t, 4> kMagic = {0x7F, 0x45, 0x4C, 0x46};
  if (first_bytes.size() < kMagic.size()) return false;
  std::array<bool, 4> seen{};
  for (const std::uint8_t byte : first_bytes.first(kMagic.size())) {
    const auto* it = std::find(kMagic.begin(), kMagic.end(), byte);
    if (it != kMagic.end()) seen[static_cast<std::size_t>(it - kMagic.begin())] = true;
  }
  return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
}

bool IsElfFile(InputFile& file) {
  std::array<std::uint8_t, 4> first{};
  std::size_t got = 0;
  file.ReadRange(0, first.size(), [&](Bytes block) {
    const std::size_t n = std::min(block.size(), first.size() - got);
    std::copy_n(block.begin(), n, first.begin() + static_cast<std::ptrdiff_t>(got));
    got += n;
  });
  return HasElfMagic(std::span<const std::uint8_t>(first.data(), got));
}

void SectionReport(Console& console, SectionCounter& counter, std::size_t index,
                   const std::string& name, const SectionExtent& extent, ByteHistogram& histogram) {
  console.Line("      [" + std::to_string(index) + "] " + name);
  console.Line("       - Offset    : " + FormatNumber(static_cast<double>(extent.offset)));
  console.Line("       - Size      : " + FormatNumber(static_cast<double>(extent.size)));
  // Reads what the file holds of the range, however large the recorded
  // size; the entropy is still taken over the recorded size.
  counter.Count(extent, histogram);
  const double entropy = HistogramEntropy(histogram, static_cast<double>(extent.size));
  console.Line("       - Entropy   : " + FormatNumber(entropy) + " (" +
               FormatNumber(EntropyPercent(entropy)) + "%)");
  console.Line("       - Redundancy: " + FormatNumber(Redundancy(entropy)) + "%");
  console.Line("       - StdDev.   : " + FormatNumber(HistogramStdDev(histogram)));
  console.Line("");
}

void ElfCommand(Console& console, const std::string& path) {
  // The ELF test reports a file it cannot open or read in its own words.
  std::optional<InputFile> file;
  bool is_elf = false;
  try {
    file.emplace(path);
    is_elf = IsElfFile(*file);
  } catch (const CommandFailure&) {
    Fail(FailureKind::kElfInputUnreadable, path);
  }
  if (!is_elf) {
    console.Line("      - " + path + " is not an ELF file.");
    console.PrintSeparator();
    return;
  }

  ElfReader reader;
  reader.Load(path);  // a file that does not load lists no sections
  if (reader.SectionCount() <= 1) return;

  // Each block shows the section of its own index: names may repeat (COMDAT
  // groups) or be empty (stripped files), so nothing is looked up by name.
  std::vector<SectionExtent> extents(reader.SectionCount());
  for (std::size_t index = 1; index < extents.size(); ++index) {
    if (const std::optional<ElfSection> section = reader.Section(index)) {
      extents[index] = section->Extent();
    }
  }
  SectionCounter counter(*file, std::span<const SectionExtent>(extents).subspan(1));
  ByteHistogram histogram;
  for (std::size_t index = 1; index < extents.size(); ++index) {
    const std::optional<ElfSection> section = reader.Section(index);
    SectionReport(console, counter, index, section ? section->Name() : std::string(),
                  extents[index], histogram);
    ClearHistogram(histogram);
  }
}

}  // namespace skorvan
