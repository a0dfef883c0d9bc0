// SPDX-License-Identifier: Apache-2.0
#include "streams/streams_console.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

#include "streams/streams.h"

namespace skorvan {
namespace {

std::string Format(const char* format, auto... values) {
  char line[160];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

std::string Hex(std::uint64_t value) { return Format("%" PRIx64, value); }

// Codec is two columns wider and decoded one narrower than in streams_command.cc; when every value
// fits, a line is 80 characters before any "in" suffix.
constexpr const char* kColumns = "  %12s %12s %12s  %-7s %-9s %12s %7s";
// The last column has no width, so a status of any length is kept whole.
constexpr const char* kContainerColumns = "  %12s %12s %12s  %-14s %s";

// Prints each stream line as the finder reports it; it keeps no stream.
class ConsoleStreams : public BackgroundFinder::Receiver {
 public:
  explicit ConsoleStreams(Console& console) : console_(console) {}
  void OnStream(const CodecStream& stream) override { console_.Line(StreamLine(stream)); }

 private:
  Console& console_;
};

}  // namespace

std::string StreamHeadLine() {
  return Format(kColumns, "offset", "end", "length", "codec", "status", "decoded", "ratio");
}

std::string StreamLine(const CodecStream& stream) {
  const std::string codec(CodecName(stream.codec));
  const std::string status(StatusName(stream.status));
  // Returns early, so a stream without a length gets no "in" suffix either.
  if (!stream.length) {
    return Format(kColumns, Hex(stream.offset).c_str(), "-", "-", codec.c_str(), status.c_str(), "-", "-");
  }
  const std::string decoded = stream.decoded_size ? std::to_string(*stream.decoded_size) : "-";
  // Decoded size over length to two places, e.g. 4000 over 1000 gives "4.00"; "-" when either is
  // missing or the length is 0.
  const std::string ratio =
      stream.decoded_size && *stream.length > 0
          ? Format("%.2f", static_cast<double>(*stream.decoded_size) / static_cast<double>(*stream.length))
          : "-";
  std::string line = Format(kColumns, Hex(stream.offset).c_str(), Hex(stream.offset + *stream.length).c_str(),
                            std::to_string(*stream.length).c_str(), codec.c_str(), status.c_str(),
                            decoded.c_str(), ratio.c_str());
  // When stream.in is set, its offset is appended in hex after the columns, e.g. "  in 400".
  if (stream.in) line += "  in " + Hex(*stream.in);
  return line;
}

std::string ContainerHeadLine() {
  return Format(kContainerColumns, "offset", "end", "length", "format", "status");
}

// Builds the column line, the checks line, zero or more inside lines, then the optional in and
// overlay lines, each after the first indented past the offset columns.
std::vector<std::string> ContainerLines(const Container& container) {
  const std::string format(ContainerFormatName(container.format));
  const std::string status(ContainerStatusName(container.status));
  std::vector<std::string> lines{Format(kContainerColumns, Hex(container.offset).c_str(),
                                        Hex(container.end()).c_str(), std::to_string(container.length).c_str(),
                                        format.c_str(), status.c_str())};
  // Each check is joined as "name state", separated by commas; a container with no checks prints
  // "none".
  std::string checks;
  for (const ContainerCheck& check : container.checks) {
    if (!checks.empty()) checks += ", ";
    checks += std::string(check.name) + " " + std::string(CheckStateName(check.state));
  }
  lines.push_back("                checks: " + (checks.empty() ? std::string("none") : checks));
  // What it holds, as many offsets a line as fit 80 columns.
  std::string line = "                inside:";
  // The label's length, 23, which every continuation line is indented to with spaces.
  const std::size_t head = line.size();
  for (std::uint64_t offset : container.inside) {
    const std::string hex = Hex(offset);
    // A new line is started only when the current one already holds an offset and a space plus
    // this offset would pass 80; with 8-digit offsets (9 characters each) six fit, 23+54 = 77, and
    // the seventh begins the next line.
    if (line.size() > head && line.size() + 1 + hex.size() > 80) {
      lines.push_back(line);
      line = std::string(head, ' ');
    }
    line += " " + hex;
  }
  // The last line is kept only if it holds an offset, so an empty list gives no inside line.
  if (line.size() > head) lines.push_back(line);
  if (container.in) lines.push_back("                    in: " + Hex(*container.in) + " (a stream)");
  // An overlay of 0 is not printed here, though the JSON writer puts it in.
  if (container.overlay && *container.overlay > 0) {
    lines.push_back("               overlay: " + std::to_string(*container.overlay) + " Bytes after IEND");
  }
  return lines;
}

// Streams are printed as found while the file is read; the totals and then the containers follow
// only once it has all been read.
int StreamsCommand(Console& console, const std::string& path, StreamOptions options) {
  InputFile file(path);
  const std::optional<std::uint64_t> size = file.ProbeFileSize();
  console.Line("     [*] Codec streams in <" + EscapeControlBytes(path) + ">");
  console.Line("");
  console.Line(size ? "      - Size      : " + std::to_string(*size) + " Bytes"
                    : "      - Size      : not known before reading (not a regular file)");
  console.Line("");
  console.Line(StreamHeadLine());
  ConsoleStreams sink(console);
  console.HoldLines();
  StreamsAndContainers finder(sink, options);
  finder.Read(file);
  const StreamSummary& summary = finder.summary();
  console.ReleaseLines();
  console.Line("");
  console.Line("      - Streams   : " + std::to_string(summary.streams) + " (" + std::to_string(summary.verified) +
               " verified), " + std::to_string(summary.bytes) + " Bytes in streams");
  std::string codecs;
  for (int c = 0; c < kCodecCount; ++c) {
    const std::uint64_t count = summary.per_codec[static_cast<std::size_t>(c)];
    if (count == 0) continue;
    if (!codecs.empty()) codecs += ", ";
    codecs += std::string(CodecName(static_cast<Codec>(c))) + " " + std::to_string(count);
  }
  if (!codecs.empty()) console.Line("      - Per codec : " + codecs);
  // The containers are known only after reading, so they are printed after every stream line and
  // after the held lines are released.
  const std::vector<Container>& containers = finder.containers();
  if (!containers.empty()) {
    std::uint64_t verified = 0, damaged = 0;
    for (const Container& container : containers) {
      // Each comparison adds 1 or 0; a container of any other status counts in the total but in
      // neither figure.
      verified += container.status == ContainerStatus::kVerified;
      damaged += container.status == ContainerStatus::kDamaged;
    }
    console.Line("      - Containers: " + std::to_string(containers.size()) + " (" + std::to_string(verified) +
                 " verified, " + std::to_string(damaged) + " damaged)");
    console.Line("");
    console.Line(ContainerHeadLine());
    for (const Container& container : containers) {
      for (const std::string& line : ContainerLines(container)) console.Line(line);
    }
  }
  console.PrintSeparator();
  // Always 0 here; a failure leaves as an exception.
  return 0;
}

}  // namespace skorvan
