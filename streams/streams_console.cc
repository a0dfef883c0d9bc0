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

constexpr const char* kColumns = "  %12s %12s %12s  %-5s %-9s %13s %7s";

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
  if (!stream.length) {
    return Format(kColumns, Hex(stream.offset).c_str(), "-", "-", codec.c_str(), status.c_str(), "-", "-");
  }
  const std::string decoded = stream.decoded_size ? std::to_string(*stream.decoded_size) : "-";
  const std::string ratio =
      stream.decoded_size && *stream.length > 0
          ? Format("%.2f", static_cast<double>(*stream.decoded_size) / static_cast<double>(*stream.length))
          : "-";
  return Format(kColumns, Hex(stream.offset).c_str(), Hex(stream.offset + *stream.length).c_str(),
                std::to_string(*stream.length).c_str(), codec.c_str(), status.c_str(), decoded.c_str(),
                ratio.c_str());
}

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
  BackgroundFinder finder(sink, options);
  ReadStreams(file, finder);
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
  console.PrintSeparator();
  return 0;
}

}  // namespace skorvan
