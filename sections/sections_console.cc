// SPDX-License-Identifier: Apache-2.0
#include "sections/sections_console.h"

#include <optional>

namespace skorvan {
namespace {

// Offsets, sizes and counts print as full integers here, while the measured figures go through
// FormatNumber.
std::string Exact(std::uint64_t value) { return std::to_string(value); }

std::string Optional(const std::optional<double>& value) {
  // An absent value prints as "n/a". An empty range, for example, has no chi-square p value.
  return value ? FormatNumber(*value) : "n/a";
}

// Prints one range as a heading, six figure lines and a blank line. The percent, the redundancy
// and the entropy all come from the one entropy value, so a range with no entropy prints 0 and the
// redundancy of 0.
void PrintRange(Console& console, const std::string& heading, const MeasuredRange& range) {
  const ByteFigures& f = range.figures;
  // A range of no bytes has no figures: it prints as entropy 0.
  const double entropy = f.entropy.value_or(0.0);
  console.Line("      " + heading);
  console.Line("       - Offset    : " + Exact(range.offset));
  std::string size = "       - Size      : " + Exact(range.size);
  // recorded_size is set only for a cut range, and its note goes on the same line as the size.
  if (range.recorded_size) size += " (cut: the header records " + Exact(*range.recorded_size) + ")";
  console.Line(size);
  console.Line("       - Entropy   : " + FormatNumber(entropy) + " (" +
               FormatNumber(EntropyPercent(entropy)) + "%)");
  console.Line("       - Redundancy: " + FormatNumber(Redundancy(entropy)) + "%");
  // A missing standard deviation prints as 0, the same way as a missing entropy.
  console.Line("       - StdDev.   : " + FormatNumber(f.counts_stddev.value_or(0.0)));
  console.Line("       - Chi2 p    : " + Optional(f.chi_square_p));
  console.Line("       - Class     : " +
               (f.data_class ? std::string(DataClassName(*f.data_class)) : std::string("n/a")));
  console.Line("");
}

// The section count comes in as an argument because the title is printed from the head, before any
// section has been measured. The plural is picked by count: 1 gives "1 section", and 0 or 2 give
// "sections".
std::string Title(const SectionsResult& result, std::size_t sections) {
  std::string title = "     [*] File <" + EscapeControlBytes(result.path) + ">: " +
                      std::string(BinaryFormatTitle(result.format));
  if (result.format == BinaryFormat::kMachOFat) {
    title += " universal, " + Exact(result.slices.size()) +
             (result.slices.size() == 1 ? " slice" : " slices");
  }
  title += ", " + Exact(sections) + (sections == 1 ? " section" : " sections");
  return title;
}

void PrintReason(Console& console, const SectionsResult& result, const std::string& reason) {
  console.Line("      - cannot be read as " + std::string(BinaryFormatTitle(result.format)) +
               ": " + EscapeControlBytes(reason));
  console.Line("");
}

// Prints the slice's own line. When that slice could not be read, the reason line follows it.
void PrintSlice(Console& console, const SectionsResult& result, std::size_t index) {
  const SliceEntry& slice = result.slices[index];
  std::string line = "     [*] Slice " + Exact(index) + ": " + EscapeControlBytes(slice.arch) + ", offset " +
                     Exact(slice.offset) + ", size " + Exact(slice.size);
  if (slice.recorded_size) line += " (cut: the header records " + Exact(*slice.recorded_size) + ")";
  console.Line(line);
  console.Line("");
  if (slice.error) PrintReason(console, result, *slice.error);
}

// Prints a measurement as it is made. Slices print in order; each slice's
// sections follow its line (slices that list no sections still get theirs).
class ConsoleSink : public SectionsSink {
 public:
  explicit ConsoleSink(Console& console) : console_(console) {}

  // A file of no known format gets one line and the separator. End returns early for the same
  // format, so such a file prints no summary. The blank line after the warnings appears only when
  // there is at least one warning.
  void Begin(const SectionsResult& head, std::size_t sections) override {
    if (head.format == BinaryFormat::kNone) {
      console_.Line("      - " + EscapeControlBytes(head.path) + " is not an ELF, PE or Mach-O file.");
      console_.PrintSeparator();
      return;
    }
    console_.Line(Title(head, sections));
    console_.Line("");
    if (head.error) PrintReason(console_, head, *head.error);
    for (const std::string& warning : head.warnings) {
      console_.Line("      - warning: " + EscapeControlBytes(warning));
    }
    if (!head.warnings.empty()) console_.Line("");
  }

  void Section(const SectionsResult& head, const SectionEntry& section) override {
    // Slice lines are printed late, just before the first section of each slice. Every slice up to
    // that one that is not yet printed goes first. For example, with next_slice_ at 0 and a
    // section of slice 2, slices 0, 1 and 2 print and next_slice_ becomes 3. An index past the
    // slice list prints none.
    while (section.slice && next_slice_ <= *section.slice && next_slice_ < head.slices.size()) {
      PrintSlice(console_, head, next_slice_++);
    }
    std::string heading = "[";
    heading += Exact(section.index);
    heading += "] ";
    heading += EscapeControlBytes(section.name);
    PrintRange(console_, heading, section.range);
  }

  void End(const SectionsResult& result) override {
    if (result.format == BinaryFormat::kNone) return;
    while (next_slice_ < result.slices.size()) PrintSlice(console_, result, next_slice_++);
    if (result.headers) PrintRange(console_, "[headers]", *result.headers);
    if (result.overlay) PrintRange(console_, "[overlay]", *result.overlay);

    const SectionsSummary& s = result.summary;
    const std::uint64_t dense = s.compressed_bytes + s.random_bytes;
    std::string summary = "     [*] Summary: " + Exact(dense) + " of " + Exact(s.section_bytes) +
                          " section bytes are compressed or random";
    // The percentage is left out when there are no section bytes, so there is no division by zero.
    // For example, 512 of 2048 gives 25.
    if (s.section_bytes > 0) {
      summary += " (" +
                 FormatNumber(100.0 * static_cast<double>(dense) /
                              static_cast<double>(s.section_bytes)) +
                 "%)";
    }
    console_.Line(summary);
    console_.PrintSeparator();
  }

 private:
  Console& console_;
  // The next slice whose line is still to print. Section and End share it, so each slice prints
  // once.
  std::size_t next_slice_ = 0;
};

}  // namespace

void PrintSections(Console& console, const SectionsResult& result) {
  ConsoleSink sink(console);
  // A stored result is replayed through the same sink, so it prints as the measuring command does.
  Replay(result, sink);
}

void SectionsCommand(Console& console, const std::string& path) {
  // Nine lines a section, printed as each is measured: into a file or pipe
  // they go out in batches (a failure's line on standard error still comes
  // after them).
  console.HoldLines();
  ConsoleSink sink(console);
  ComputeSections(path, sink);
  console.ReleaseLines();
}

}  // namespace skorvan
