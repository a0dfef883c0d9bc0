// SPDX-License-Identifier: Apache-2.0
#include "map/map_console.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>

namespace skorvan {
namespace {

std::string Format(const char* format, auto... values) {
  char text[256];
  const int n = std::snprintf(text, sizeof text, format, values...);
  return std::string(text, static_cast<std::size_t>(n < 0 ? 0 : n < 256 ? n : 255));
}

// Writes the page; tells the console where it is, or that it failed.
int SavePage(Console& console, PageWriter& writer, const MapPage& page,
             const MapSummary& summary) {
  if (writer.Commit(page.Render(summary)) == SaveOutcome::kSaved) {
    console.Line("      - Page      : " + EscapeControlBytes(writer.path()));
    return 0;
  }
  console.ErrorLine("      - Page " + EscapeControlBytes(writer.path()) + " could not be written.");
  return 1;
}

// Appends `text` right-aligned in `width` columns (longer text whole), as
// "%*s" would.
void AppendField(std::string& line, std::string_view text, std::size_t width) {
  if (text.size() < width) line.append(width - text.size(), ' ');
  line.append(text);
}

std::string RegionLine(std::string_view start, std::string_view end, std::string_view length,
                       std::string_view mean, std::string_view low, std::string_view high,
                       std::string_view p, std::string_view data_class) {
  std::string line = "  ";
  line.reserve(80);
  const std::pair<std::string_view, std::size_t> fields[] = {
      {start, 11}, {end, 11}, {length, 12}, {mean, 5}, {low, 5}, {high, 5}, {p, 8}};
  for (const auto& [text, width] : fields) {
    AppendField(line, text, width);
    line += ' ';
  }
  line += ' ';
  line.append(data_class);
  return line;
}

// Text for a region line's fields, written into a buffer of the caller's by
// std::to_chars, which gives the digits that printf gives for the same
// conversion ("%" PRIx64 after "0x", "%" PRIu64, "%.3f", "%.3g") without
// its cost per call: a map can have tens of thousands of lines.
class FieldText {
 public:
  std::string_view Hex(std::uint64_t value) {
    char* const at = used_;
    *used_++ = '0';
    *used_++ = 'x';
    return Finish(at, std::to_chars(used_, end_, value, 16));
  }
  std::string_view Decimal(std::uint64_t value) {
    return Finish(used_, std::to_chars(used_, end_, value));
  }
  // Three digits after the point (std::chars_format::fixed, "%.3f") or
  // three significant ones (general, "%.3g").
  std::string_view Digits3(double value, std::chars_format format) {
    return Finish(used_, std::to_chars(used_, end_, value, format, 3));
  }

 private:
  // Every field fits: at most 18 characters for a hex offset, 20 for a
  // length, 5 for an entropy and 9 for a p value, 93 for a line's seven.
  std::string_view Finish(char* at, std::to_chars_result result) {
    used_ = result.ptr;
    return {at, static_cast<std::size_t>(result.ptr - at)};
  }
  char text_[128];
  char* used_ = text_;
  char* const end_ = text_ + sizeof text_;
};

class ConsoleRenderer : public MapVisitor {
 public:
  explicit ConsoleRenderer(Console& console) : console_(console) {}
  void OnRegion(const MapRegion& r) override {
    FieldText text;
    std::string data_class(DataClassName(r.data_class));
    if (r.codec) data_class += " (" + std::string(CodecName(*r.codec)) + ")";
    if (r.container) data_class += " (" + std::string(ContainerFormatName(*r.container)) + ")";
    console_.Line(RegionLine(
        text.Hex(r.start), text.Hex(r.end), text.Decimal(r.length()),
        text.Digits3(r.entropy, std::chars_format::fixed),
        text.Digits3(r.entropy_min, std::chars_format::fixed),
        text.Digits3(r.entropy_max, std::chars_format::fixed),
        r.chi_square_p ? text.Digits3(*r.chi_square_p, std::chars_format::general) : "-",
        data_class));
  }

 private:
  Console& console_;
};

}  // namespace

int MapCommand(Console& console, const MapRequest& request) {
  MapRun run(request);
  const std::optional<std::uint64_t>& size = run.size;
  const std::uint64_t block_size = run.block_size;
  console.Line("     [*] Entropy map of <" + EscapeControlBytes(request.path) + ">");
  console.Line("");
  console.Line(size ? "      - Size      : " + std::to_string(*size) + " Bytes"
                    : "      - Size      : not known before reading (not a regular file)");
  console.Line("      - Block size: " + std::to_string(block_size) + " Bytes");
  console.Line("");
  console.Line(RegionLine("start", "end", "length", "mean", "low", "high", "chi2 p", "class"));

  ConsoleRenderer renderer(console);
  // A map can have tens of thousands of regions: their lines go out in
  // batches (and before the error, should reading fail).
  console.HoldLines();
  const MapSummary summary = run.Read(renderer);
  console.ReleaseLines();

  console.Line("");
  console.Line("      - Read      : " + std::to_string(summary.total) + " Bytes in " +
               std::to_string(summary.blocks) + " blocks, " + std::to_string(summary.regions) +
               " regions");
  console.Line("      - Bytes per class:");
  for (int k = 0; k < kDataClassCount; ++k) {
    const std::uint64_t bytes = summary.bytes[static_cast<std::size_t>(k)];
    if (!ListedClass(static_cast<DataClass>(k), bytes)) continue;
    const double share = summary.total == 0 ? 0.0
                                            : 100.0 * static_cast<double>(bytes) /
                                                  static_cast<double>(summary.total);
    console.Line(Format("          %-10s %16" PRIu64 " %6.1f%%",
                        std::string(DataClassName(static_cast<DataClass>(k))).c_str(), bytes,
                        share));
  }
  const int status = run.page ? SavePage(console, *run.writer, *run.page, summary) : 0;
  console.PrintSeparator();
  return status;
}

}  // namespace skorvan
