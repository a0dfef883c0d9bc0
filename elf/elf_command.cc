#include "elf/elf_command.h"

#include <algorithm>
#include <array>
#include <optional>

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
  console.Line("      [" + std::to_string(index) + "] " + EscapeControlBytes(name));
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
  // A file that cannot be opened or read, at any point, is reported in the
  // ELF command's own words.
  try {
    InputFile file(path);
    if (!IsElfFile(file)) {
      console.Line("      - " + path + " is not an ELF file.");
      console.PrintSeparator();
      return;
    }
    ElfReader reader(file);  // a file that does not read as ELF lists no sections
    if (reader.SectionCount() <= 1) return;

    // Each block shows the section of its own index: names may repeat
    // (COMDAT groups) or be empty (stripped files), so nothing is looked up
    // by name.
    const std::span<const SectionExtent> extents = reader.Extents();
    SectionCounter counter(file, extents.subspan(1));
    ByteHistogram histogram;
    for (std::size_t index = 1; index < extents.size(); ++index) {
      SectionReport(console, counter, index, reader.Name(index), extents[index], histogram);
      ClearHistogram(histogram);
    }
  } catch (const CommandFailure& failure) {
    if (failure.kind == FailureKind::kInputUnreadable) Fail(FailureKind::kElfInputUnreadable, path);
    throw;
  }
}

}  // namespace skorvan
