// SPDX-License-Identifier: Apache-2.0
#include "map/map_command.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "core/failure.h"
#include "io/file_source.h"
#include "io/page_writer.h"
#include "map/codec_regions.h"
#include "map/map_page.h"
#include "streams/background_finder.h"

namespace skorvan {
namespace {

std::string Format(const char* format, auto... values) {
  char text[256];
  const int n = std::snprintf(text, sizeof text, format, values...);
  return std::string(text, static_cast<std::size_t>(n < 0 ? 0 : n < 256 ? n : 255));
}

// Hands every block and region to each of a few visitors.
class FanOut : public MapVisitor {
 public:
  explicit FanOut(std::vector<MapVisitor*> visitors) : visitors_(std::move(visitors)) {}
  void OnBlock(const MapBlock& block) override {
    for (MapVisitor* v : visitors_) v->OnBlock(block);
  }
  void OnRegion(const MapRegion& region) override {
    for (MapVisitor* v : visitors_) v->OnRegion(region);
  }

 private:
  std::vector<MapVisitor*> visitors_;
};

// Reads the whole file through the map; the visitors see every block and
// region; a page, when asked for, is filled on the way.
MapSummary ReadMap(InputFile& file, std::uint64_t block_size, MapPage* page,
                   MapVisitor& visitor) {
  std::vector<MapVisitor*> visitors{&visitor};
  if (page != nullptr) visitors.push_back(page);
  FanOut fan_out(std::move(visitors));
  // The regions are cut at the edges of the codec streams of the same read.
  // The streams are found on the second core, beside the counting.
  CodecRegions cut(fan_out);
  EntropyMap map(block_size, cut);
  BackgroundFinder streams(cut);
  try {
    file.ReadAll([&](Bytes bytes) {
      streams.Add(bytes);
      map.Add(bytes);
    });
  } catch (const Failure&) {
    // The regions the map closed before a failed read are still handed on,
    // cut by the streams found so far (a candidate still open cuts
    // nothing), so that no region line that was known is lost.
    streams.DrainAfterReadFailure();
    cut.Finish();
    throw;
  }
  map.Finish();
  streams.Finish();
  cut.Finish();
  return cut.Adjust(map.summary());
}

// The size of the input when known before reading: a regular file's. A
// regular file that reports 0 bytes is empty when a read at its start finds
// nothing (files under /proc report 0 and hold bytes).
std::optional<std::uint64_t> KnownSize(InputFile& file) {
  const std::optional<std::uint64_t> size = file.ProbeFileSize();
  if (size || !file.seekable()) return size;
  std::uint8_t first = 0;
  if (file.ReadInto(0, std::span<std::uint8_t>(&first, 1)) == 0) return 0;
  return std::nullopt;
}

// The page's writer, made before any output: a page that may not or cannot
// be made ends the command here (status 1).
void OpenPage(const MapRequest& request, std::optional<PageWriter>& page) {
  if (!request.page_path) return;
  page.emplace(*request.page_path, request.path);
  switch (page->outcome()) {
    case SaveOutcome::kSaved: return;
    case SaveOutcome::kIsInput: Fail(FailureKind::kPageIsInput, *request.page_path);
    case SaveOutcome::kNotAFile:
      Fail(FailureKind::kNotRegularFile, *request.page_path, 0,
           "a page replaces only a regular file or a link to one");
    default: Fail(FailureKind::kPageNotCreated, *request.page_path, page->os_error());
  }
}

// What both forms of the command set up before reading: the input, the
// page's writer (made first: see OpenPage), the size known before reading,
// the block size, and the page being filled.
struct MapRun {
  explicit MapRun(const MapRequest& request) : file(request.path) {
    OpenPage(request, writer);
    size = KnownSize(file);
    block_size = request.block_size.value_or(DefaultMapBlockSize(size));
    if (request.page_path) page.emplace(request.path, size, block_size);
  }
  MapSummary Read(MapVisitor& visitor) {
    return ReadMap(file, block_size, page ? &*page : nullptr, visitor);
  }

  InputFile file;
  std::optional<PageWriter> writer;
  std::optional<std::uint64_t> size;
  std::uint64_t block_size = 0;
  std::optional<MapPage> page;
};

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

std::optional<std::uint64_t> ParseMapBlockSize(std::string_view word) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    if (value > kMaxMapBlock) return std::nullopt;  // far out of range already
    value = value * 10 + static_cast<std::uint64_t>(word[i] - '0');
  }
  if (i == 0) return std::nullopt;
  if (i + 1 == word.size()) {
    const char unit = word[i];
    const int shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : -1;
    if (shift < 0 || value > kMaxMapBlock) return std::nullopt;
    value <<= shift;
  } else if (i != word.size()) {
    return std::nullopt;
  }
  if (value < kMinMapBlock || value > kMaxMapBlock) return std::nullopt;
  return value;
}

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

MapJsonRenderer::MapJsonRenderer(JsonWriter& json, std::string_view path,
                                 std::uint64_t block_size)
    : json_(json), regions_("(the map's temporary file)") {
  json_.BeginObject();
  json_.BytesField("path", path);
  json_.Field("block_size", block_size);
  json_.Key("blocks");
  json_.BeginArray();
}

void MapJsonRenderer::OnBlock(const MapBlock& block) {
  json_.BeginObject();
  json_.Field("offset", block.offset);
  json_.Field("length", block.length);
  json_.Field("entropy", block.entropy);
  json_.Field("chi_square_p", p_values_.Of(block));
  json_.Field("class", DataClassName(block.data_class));
  json_.EndObject();
}

void MapJsonRenderer::OnRegion(const MapRegion& region) { regions_.Add(region); }

void WriteMapSummaryJson(JsonWriter& json, const MapSummary& summary) {
  json.Key("summary");
  json.BeginObject();
  for (int k = 0; k < kDataClassCount; ++k) {
    json.Field(DataClassName(static_cast<DataClass>(k)), summary.bytes[static_cast<std::size_t>(k)]);
  }
  json.EndObject();
}

void MapJsonRenderer::Finish(const MapSummary& summary) {
  json_.EndArray();
  json_.Key("regions");
  json_.BeginArray();
  regions_.ForEach([this](const MapRegion& r) {
    json_.BeginObject();
    json_.Field("start", r.start);
    json_.Field("end", r.end);
    json_.Field("length", r.length());
    json_.Field("entropy", r.entropy);
    json_.Field("entropy_min", r.entropy_min);
    json_.Field("entropy_max", r.entropy_max);
    json_.Field("chi_square_p", r.chi_square_p);
    json_.Field("class", DataClassName(r.data_class));
    json_.Key("codec");
    if (r.codec) json_.String(CodecName(*r.codec)); else json_.Null();
    json_.EndObject();
  });
  json_.EndArray();
  json_.Field("size", summary.total);
  WriteMapSummaryJson(json_, summary);
  json_.EndObject();
}

void MapJsonCommand(JsonWriter& json, const MapRequest& request) {
  MapRun run(request);
  MapJsonRenderer renderer(json, request.path, run.block_size);
  const MapSummary summary = run.Read(renderer);
  if (run.page) {
    const SaveOutcome saved = run.writer->Commit(run.page->Render(summary));
    if (saved == SaveOutcome::kNotCreated) {
      Fail(FailureKind::kPageNotCreated, *request.page_path, run.writer->os_error());
    }
    if (saved == SaveOutcome::kNotWritten) {
      Fail(FailureKind::kPageNotWritten, *request.page_path, run.writer->os_error());
    }
  }
  renderer.Finish(summary);
}

}  // namespace skorvan
