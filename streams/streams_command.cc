// SPDX-License-Identifier: Apache-2.0
#include "streams/streams_command.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

#include "core/failure.h"
#include "io/file_source.h"
#include "streams/background_finder.h"

namespace skorvan {
namespace {

// snprintf writes at most 159 characters and a terminating zero into the buffer, so longer output
// is cut rather than run past the buffer; the string is built from what the buffer holds.
std::string Format(const char* format, auto... values) {
  char line[160];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

// Lowercase hex with no prefix and no padding: 4096 gives "1000".
std::string Hex(std::uint64_t value) { return Format("%" PRIx64, value); }

// The widths are minimums; when every value fits, a line is 2+12+1+12+1+12+2+5+1+9+1+13+1+7 = 79
// characters. The head line and every stream line use this one format, so each head sits over its
// values.
constexpr const char* kColumns = "  %12s %12s %12s  %-5s %-9s %13s %7s";

// Prints each stream as soon as the finder reports it, one StreamLine per call; this receiver
// keeps none of them.
class ConsoleStreams : public BackgroundFinder::Receiver {
 public:
  explicit ConsoleStreams(Console& console) : console_(console) {}
  void OnStream(const CodecStream& stream) override { console_.Line(StreamLine(stream)); }

 private:
  Console& console_;
};

// Appends each reported stream as one object to the array the caller has already opened; the
// array's brackets are the caller's to write.
class JsonStreams : public BackgroundFinder::Receiver {
 public:
  explicit JsonStreams(JsonWriter& json) : json_(json) {}
  void OnStream(const CodecStream& stream) override { WriteStreamJson(json_, stream); }

 private:
  JsonWriter& json_;
};

// Reads the whole file through the finder, which decodes on the second
// core while this one reads (and scans blocks for headers while decoding
// is behind).
// A failed read still hands on the streams found before it.
void ReadStreams(InputFile& file, BackgroundFinder& finder) {
  // The finder's thread is the second core's work: the reads stay on this
  // one, so that three threads do not share two cores.
  file.set_read_ahead(false);
  // Only a Failure is caught: the finder is drained so the streams found before the failed read
  // are still handed on, then the same exception goes to the caller and Finish is never reached.
  // Any other exception passes through without draining.
  try {
    file.ReadAll([&](Bytes bytes) { finder.Add(bytes); });
  } catch (const Failure&) {
    finder.DrainAfterReadFailure();
    throw;
  }
  // Reached only once every block of the file has been added to the finder.
  finder.Finish();
}

}  // namespace

// Uses the stream lines' own format, so numeric heads are right-aligned over their numbers and
// "codec" and "status" are left-aligned like their values.
std::string StreamHeadLine() {
  return Format(kColumns, "offset", "end", "length", "codec", "status", "decoded", "ratio");
}

std::string StreamLine(const CodecStream& stream) {
  const std::string codec(CodecName(stream.codec));
  const std::string status(StatusName(stream.status));
  // A stream without a length shows only its offset, codec and status; end, length, decoded size
  // and ratio are all dashes.
  if (!stream.length) {
    return Format(kColumns, Hex(stream.offset).c_str(), "-", "-", codec.c_str(), status.c_str(), "-", "-");
  }
  const std::string decoded = stream.decoded_size ? std::to_string(*stream.decoded_size) : "-";
  // Decoded size over length to two places: 1000 bytes decoding to 4000 give "4.00". A missing
  // decoded size or a zero length gives "-", which also keeps the division from being by zero.
  const std::string ratio =
      stream.decoded_size && *stream.length > 0
          ? Format("%.2f", static_cast<double>(*stream.decoded_size) / static_cast<double>(*stream.length))
          : "-";
  // End is offset plus length, exclusive, in hex, while length is decimal: offset 0x100 with
  // length 32 gives end "120" and length "32".
  return Format(kColumns, Hex(stream.offset).c_str(), Hex(stream.offset + *stream.length).c_str(),
                std::to_string(*stream.length).c_str(), codec.c_str(), status.c_str(), decoded.c_str(),
                ratio.c_str());
}

// Members come in a fixed order, and length and decoded_size are always written, as null when
// unknown, so every stream object has the same keys.
void WriteStreamJson(JsonWriter& json, const CodecStream& stream) {
  json.BeginObject();
  json.Field("offset", stream.offset);
  json.Key("length");
  if (stream.length) json.Number(*stream.length); else json.Null();
  json.Field("codec", CodecName(stream.codec));
  json.Field("check", CheckName(stream.check));
  json.Field("status", StatusName(stream.status));
  json.Key("decoded_size");
  if (stream.decoded_size) json.Number(*stream.decoded_size); else json.Null();
  json.EndObject();
}

// Every codec gets a key even when its count is zero, unlike the console's per-codec line.
// count_key only renames the stream count.
void WriteStreamSummaryJson(JsonWriter& json, const StreamSummary& summary, std::string_view count_key) {
  json.BeginObject();
  json.Field(count_key, summary.streams);
  json.Field("verified", summary.verified);
  json.Field("bytes", summary.bytes);
  json.Key("codecs");
  json.BeginObject();
  for (int c = 0; c < kCodecCount; ++c) {
    json.Field(CodecName(static_cast<Codec>(c)), summary.per_codec[static_cast<std::size_t>(c)]);
  }
  json.EndObject();
  json.EndObject();
}

// The header lines are printed before any reading, the stream lines while the file is read, and
// the totals only after the finder has seen the whole file.
int StreamsCommand(Console& console, const std::string& path) {
  InputFile file(path);
  // When the size is not known up front, the size line says so instead of printing a number.
  const std::optional<std::uint64_t> size = file.ProbeFileSize();
  console.Line("     [*] Codec streams in <" + EscapeControlBytes(path) + ">");
  console.Line("");
  console.Line(size ? "      - Size      : " + std::to_string(*size) + " Bytes"
                    : "      - Size      : not known before reading (not a regular file)");
  console.Line("");
  console.Line(StreamHeadLine());
  ConsoleStreams sink(console);
  // Lines are held from before the finder exists until after reading. A Failure from ReadStreams
  // leaves this function before ReleaseLines and before any totals are printed.
  console.HoldLines();
  BackgroundFinder finder(sink);
  ReadStreams(file, finder);
  // Taken only after ReadStreams has returned, so the counts cover the whole file.
  const StreamSummary& summary = finder.summary();
  console.ReleaseLines();
  console.Line("");
  console.Line("      - Streams   : " + std::to_string(summary.streams) + " (" + std::to_string(summary.verified) +
               " verified), " + std::to_string(summary.bytes) + " Bytes in streams");
  std::string codecs;
  // Codecs with no streams are skipped, and the line is left out when every count is zero; counts
  // of 2 and 1 for two codecs print as "<name> 2, <name> 1".
  for (int c = 0; c < kCodecCount; ++c) {
    const std::uint64_t count = summary.per_codec[static_cast<std::size_t>(c)];
    if (count == 0) continue;
    if (!codecs.empty()) codecs += ", ";
    codecs += std::string(CodecName(static_cast<Codec>(c))) + " " + std::to_string(count);
  }
  if (!codecs.empty()) console.Line("      - Per codec : " + codecs);
  console.PrintSeparator();
  // Always 0 here; a failure leaves as an exception instead.
  return 0;
}

void StreamsJsonCommand(JsonWriter& json, const std::string& path) {
  // The file is made before BeginObject, so if opening throws, no part of the object has been
  // written.
  InputFile file(path);
  json.BeginObject();
  json.BytesField("path", path);
  json.Key("streams");
  json.BeginArray();
  JsonStreams sink(json);
  BackgroundFinder finder(sink);
  ReadStreams(file, finder);
  json.EndArray();
  // The size comes after the streams because the finder's total is known only once the file has
  // been read through.
  json.Field("size", finder.total());
  json.Key("summary");
  WriteStreamSummaryJson(json, finder.summary());
  json.EndObject();
}

}  // namespace skorvan
