// SPDX-License-Identifier: Apache-2.0
#include "page/page_document.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>

#include "report/fields.h"
#include "report/json_writer.h"

namespace skorvan {

// The page's template, compiled in from page/report.html.
extern const char kReportTemplate[];

namespace {

// The template's placeholder for the JSON data; only its first occurrence is replaced.
constexpr std::string_view kDataMarker = "/*REPORT-DATA*/";
constexpr std::string_view kTitleMarker = "<!--REPORT-TITLE-->";

// Base64 with '=' padding: each 3 bytes give 4 digits, and a 1-byte tail gives two digits and "=="
// while a 2-byte tail gives three and "="; so 5 bytes give 8 characters, matching the reserve of
// (5 + 2) / 3 * 4.
std::string Base64(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16 |
                            static_cast<std::uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < n) {
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (i + 1 < n) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < n ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64(const std::vector<std::uint8_t>& bytes) { return Base64(bytes.data(), bytes.size()); }

// The length of the valid UTF-8 sequence at `at`, 0 when there is none.
std::size_t Utf8Length(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(at);
  // The lead byte fixes the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four; a continuation byte or 0xF8 and above gives 0.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
  }
  // The bit-shape checks above only frame the candidate; IsValidUtf8 on just these n bytes gives
  // the final verdict.
  return IsValidUtf8(s.substr(at, n)) ? n : 0;
}

std::uint16_t Entropy16(double entropy) {
  // Clamps to 0..8 bits, then scales to 0..65535 rounding to nearest: 8.0 gives 65535 and 4.0
  // gives 32768 (32767.5 rounded away from zero).
  return static_cast<std::uint16_t>(std::lround(std::clamp(entropy, 0.0, 8.0) / 8.0 * 65535.0));
}

std::uint8_t Entropy8Down(double entropy) {
  // Floor here and ceiling in Entropy8Up, so the 8-bit band from min to max covers the true range:
  // entropy 4.0 gives 127 here and 128 there.
  return static_cast<std::uint8_t>(std::floor(std::clamp(entropy, 0.0, 8.0) / 8.0 * 255.0));
}

std::uint8_t Entropy8Up(double entropy) {
  return static_cast<std::uint8_t>(std::ceil(std::clamp(entropy, 0.0, 8.0) / 8.0 * 255.0));
}

// Encodes one pyramid level as base64 byte arrays: the mean as 16-bit little-endian per point,
// then either one class index per point, when each point stands for at most one block, or 8-bit
// min, max and per-class byte shares.
void WriteLevel(JsonWriter& json, const std::vector<StripPoint>& level, std::uint64_t block_size) {
  // all_of is true for an empty level, which then writes an empty class array.
  const bool single = std::all_of(level.begin(), level.end(),
                                  [](const StripPoint& p) { return p.blocks <= 1; });
  std::vector<std::uint8_t> mean, low, high, mix, cls;
  mean.reserve(level.size() * 2);
  for (const StripPoint& point : level) {
    const std::uint16_t m = Entropy16(point.mean());
    mean.push_back(static_cast<std::uint8_t>(m & 0xFF));
    mean.push_back(static_cast<std::uint8_t>(m >> 8));
    const std::uint64_t bytes = point.end - point.start;
    if (single) {
      // The class holding the most bytes; on a tie max_element keeps the first, the lowest class
      // index.
      const auto most = std::max_element(point.class_bytes.begin(), point.class_bytes.end());
      cls.push_back(static_cast<std::uint8_t>(most - point.class_bytes.begin()));
      continue;
    }
    low.push_back(Entropy8Down(point.entropy_min));
    high.push_back(Entropy8Up(point.entropy_max));
    for (const std::uint64_t b : point.class_bytes) {
      // Each class's share of the point's bytes scaled to 0..255: 250 of 1000 bytes gives
      // round(63.75) = 64.
      mix.push_back(static_cast<std::uint8_t>(
          bytes == 0 ? 0 : std::lround(static_cast<double>(b) * 255.0 / static_cast<double>(bytes))));
    }
  }
  json.BeginObject();
  json.Field("points", static_cast<std::uint64_t>(level.size()));
  // The span comes from the first point; an empty level falls back to the block size.
  json.Field("span", level.empty() ? block_size : level.front().end - level.front().start);
  json.Field("mean", Base64(mean));
  if (single) {
    json.Field("class", Base64(cls));
  } else {
    json.Field("min", Base64(low));
    json.Field("max", Base64(high));
    json.Field("mix", Base64(mix));
  }
  json.EndObject();
}

// Writes null for an absent range, else the array [offset, size, entropy].
void WriteRange(JsonWriter& json, std::string_view key, const std::optional<MeasuredRange>& range) {
  json.Key(key);
  if (!range) {
    json.Null();
    return;
  }
  json.BeginArray();
  json.Number(range->offset);
  json.Number(range->size);
  json.Number(range->figures.entropy);
  json.EndArray();
}

// At most `rows` entries of `list`.
template <typename T>
std::span<const T> FirstRows(const std::vector<T>& list, std::size_t rows) {
  return std::span<const T>(list).first(std::min(rows, list.size()));
}

// A section's name for the page: its first kPageNameBytes bytes, then "…".
std::string PageName(std::string_view name) {
  // A name that fits is only made readable; a longer one is cut to at most kPageNameBytes bytes.
  if (name.size() <= kPageNameBytes) return PageText(name);
  std::size_t cut = kPageNameBytes;
  // Not inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return PageText(name.substr(0, cut)) + "\u2026";
}

void WriteSections(JsonWriter& json, const ReportData& data, std::size_t rows) {
  const SectionsResult& s = data.sections;
  json.Key("sections");
  json.BeginObject();
  json.Field("format", s.format == BinaryFormat::kNone ? std::string_view("none")
                                                      : BinaryFormatName(s.format));
  json.Key("error");
  if (s.error) json.String(PageText(*s.error)); else json.Null();
  // count is the full total, while the list below holds at most `rows` entries.
  json.Field("count", static_cast<std::uint64_t>(data.section_count));
  json.Key("list");
  json.BeginArray();
  for (const SectionEntry& e : FirstRows(s.sections, rows)) {
    json.BeginArray();
    json.Number(static_cast<std::uint64_t>(e.index));
    json.String(PageName(e.name));
    json.Number(e.range.offset);
    json.Number(e.range.size);
    json.Number(e.range.figures.entropy);
    if (e.range.figures.data_class) json.String(DataClassName(*e.range.figures.data_class));
    else json.Null();
    json.EndArray();
  }
  json.EndArray();
  WriteRange(json, "headers", s.headers);
  WriteRange(json, "overlay", s.overlay);
  json.EndObject();
}

void WriteContainers(JsonWriter& json, const ReportData& data, std::size_t rows) {
  const ContainerSummary& summary = data.container_summary;
  json.Field("container_count", summary.count);
  json.Field("container_verified", summary.verified);
  json.Field("container_damaged", summary.damaged);
  json.Key("containers");
  json.BeginArray();
  for (const Container& c : FirstRows(data.containers, rows)) {
    json.BeginArray();
    json.Number(c.offset);
    json.Number(c.length);
    json.String(ContainerFormatName(c.format));
    json.String(ContainerStatusName(c.status));
    json.BeginObject();
    for (const ContainerCheck& check : c.checks) json.Field(check.name, CheckStateName(check.state));
    json.EndObject();
    // The full number of inside offsets precedes the list, which is cut to kPageInside entries.
    json.Number(static_cast<std::uint64_t>(c.inside.size()));
    json.BeginArray();
    for (const std::uint64_t offset : FirstRows(c.inside, kPageInside)) json.Number(offset);
    json.EndArray();
    if (c.overlay) json.Number(*c.overlay); else json.Null();
    json.EndArray();
  }
  json.EndArray();
}

void WriteFigures(JsonWriter& json, const ByteFigures& f) {
  json.Key("figures");
  json.BeginObject();
  WriteFiguresJson(json, f, false);
  json.EndObject();
}

std::string DataUrl(const PairCounts& pairs) { return "data:image/png;base64," + PairsPng(pairs); }

// Writes the page's single JSON object: the strip pyramid; region, stream, container and section
// tables cut to `rows`, each beside its full count; then the whole-file figures and the byte-pair
// images.
void WriteData(JsonWriter& json, const ReportData& data, std::size_t rows) {
  json.BeginObject();
  json.Field("path", PageText(data.path));
  json.Field("size", data.size);
  json.Field("block_size", data.block_size);
  json.Field("blocks_per_point", data.blocks_per_point);
  json.Field("fan_out", static_cast<std::uint64_t>(kPyramidFanOut));
  json.Key("classes");
  json.BeginArray();
  for (std::size_t k = 0; k < kDataClassCount; ++k) json.String(DataClassName(static_cast<DataClass>(k)));
  json.EndArray();
  json.Key("levels");
  json.BeginArray();
  for (const std::vector<StripPoint>& level : data.pyramid) WriteLevel(json, level, data.block_size);
  json.EndArray();
  json.Key("summary");
  json.BeginObject();
  for (std::size_t k = 0; k < kDataClassCount; ++k) {
    // Only classes that ListedClass accepts for their byte count appear in the summary.
    if (!ListedClass(static_cast<DataClass>(k), data.summary.bytes[k])) continue;
    json.Field(DataClassName(static_cast<DataClass>(k)), data.summary.bytes[k]);
  }
  json.EndObject();
  json.Field("region_count", data.summary.regions);
  json.Key("regions");
  json.BeginArray();
  for (const MapRegion& r : FirstRows(data.regions, rows)) {
    json.BeginArray();
    json.Number(r.start);
    json.Number(r.end);
    json.String(DataClassName(r.data_class));
    json.Number(r.entropy);
    json.Number(r.entropy_min);
    json.Number(r.entropy_max);
    json.Number(r.chi_square_p);
    if (r.codec) json.String(CodecName(*r.codec)); else json.Null();
    json.EndArray();
  }
  json.EndArray();
  json.Field("stream_count", data.stream_summary.streams);
  json.Field("stream_verified", data.stream_summary.verified);
  json.Key("streams");
  json.BeginArray();
  for (const CodecStream& s : FirstRows(data.streams, rows)) {
    json.BeginArray();
    json.Number(s.offset);
    if (s.length) json.Number(*s.length); else json.Null();
    json.String(CodecName(s.codec));
    json.String(StatusName(s.status));
    json.String(CheckName(s.check));
    if (s.decoded_size) json.Number(*s.decoded_size); else json.Null();
    json.EndArray();
  }
  json.EndArray();
  WriteContainers(json, data, rows);
  WriteSections(json, data, rows);
  WriteFigures(json, data.figures);
  json.Key("pairs");
  json.BeginObject();
  json.Field("sample", data.pair_sample);
  json.Field("paired", data.paired_bytes);
  json.Field("whole", DataUrl(data.pairs));
  json.Key("regions");
  json.BeginArray();
  for (const RegionDigram& d : data.region_digrams) {
    // Digrams point at regions by index, so lowering rows also drops the image of any region past
    // the cut.
    if (d.region >= rows) continue;  // its row is not in the page
    json.BeginObject();
    json.Field("region", static_cast<std::uint64_t>(d.region));
    json.Field("start", d.start);
    json.Field("end", d.end);
    json.Field("image", DataUrl(d.pairs));
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  json.EndObject();
}

// Four bytes, most significant first, as PNG lengths and CRCs are stored.
void AppendBig32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// A PNG chunk: the length of the body alone, then type and body, then the CRC-32 of type and body
// together, which leaves the length uncovered.
void AppendChunk(std::string& png, std::string_view type, std::string_view body) {
  AppendBig32(png, static_cast<std::uint32_t>(body.size()));
  std::string typed(type);
  typed += body;
  png += typed;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                          static_cast<uInt>(typed.size()));
  AppendBig32(png, static_cast<std::uint32_t>(crc));
}

}  // namespace

// Copies valid UTF-8 sequences through and writes any other byte, and each C0 control or DEL, as
// the four characters \xNN: a tab becomes \x09 and a lone 0xFF becomes \xff, while C3 A9 is kept
// as one character.
std::string PageText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const std::size_t n = Utf8Length(bytes, i);
    if (n == 0 || c < 0x20 || c == 0x7F) {
      char hex[5];
      // Four characters plus the terminator fit hex exactly.
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
      ++i;
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

std::string PairsPng(const PairCounts& pairs) {
  // Brightness follows log(1 + count), scaled so the most frequent pair reaches 255: with most =
  // 1000, a pair seen once gives round(0.693 * 255 / 6.909) = 26; with most = 0 the scale is 0 and
  // every pixel is level 0.
  const std::uint64_t most = pairs.empty() ? 0 : *std::max_element(pairs.begin(), pairs.end());
  const double scale = most == 0 ? 0 : 255.0 / std::log1p(static_cast<double>(most));
  std::string raw;
  raw.reserve(256 * 257);
  for (std::size_t row = 0; row < 256; ++row) {
    // Each scanline starts with a filter-type byte; 0 stores the 256 index bytes as they are.
    raw += '\0';  // no filter
    for (std::size_t col = 0; col < 256; ++col) {
      // A count vector of any size other than 65536 draws as all zeros rather than being indexed.
      const std::uint64_t c = pairs.size() == 65536 ? pairs[row * 256 + col] : 0;
      raw += static_cast<char>(std::lround(std::log1p(static_cast<double>(c)) * scale));
    }
  }
  // compressBound sizes the buffer for the worst case; compress2 writes the zlib stream that IDAT
  // holds and sets packed_size to the length used.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
            reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), Z_DEFAULT_COMPRESSION);
  packed.resize(packed_size);
  // The fixed eight-byte PNG signature.
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  AppendBig32(header, 256);
  AppendBig32(header, 256);
  // Bit depth 8 and colour type 3 (indexed), then compression, filter and interlace methods all 0.
  header += std::string("\x08\x03\x00\x00\x00", 5);  // 8 bits, palette
  AppendChunk(png, "IHDR", header);
  // Level 0 (no pair) black; then from dark blue through magenta to a pale
  // yellow, so that rare pairs stand out from none.
  std::string palette;
  for (int level = 0; level < 256; ++level) {
    const double t = level / 255.0;
    // Red rises from 40 and saturates at 255 once t reaches 0.625; green grows with t squared;
    // blue peaks near 200 at mid-range and returns toward 90 at level 255.
    const int r = level == 0 ? 0 : static_cast<int>(std::lround(40 + 215 * std::min(1.0, t * 1.6)));
    const int g = level == 0 ? 0 : static_cast<int>(std::lround(20 + 225 * t * t));
    const int b = level == 0 ? 0 : static_cast<int>(std::lround(90 + 110 * std::sin(t * 3.14159)));
    palette += static_cast<char>(std::clamp(r, 0, 255));
    palette += static_cast<char>(std::clamp(g, 0, 255));
    palette += static_cast<char>(std::clamp(b, 0, 255));
  }
  AppendChunk(png, "PLTE", palette);
  AppendChunk(png, "IDAT", packed);
  AppendChunk(png, "IEND", "");
  // The whole PNG file, base64 encoded for the data: URL built by DataUrl.
  return Base64(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
}

std::size_t PageBudget(std::uint64_t input_size) {
  // Inputs under 100 MiB get a 1 MiB page budget, larger ones 5 MiB.
  return input_size < (std::uint64_t{100} << 20) ? std::size_t{1} << 20 : std::size_t{5} << 20;
}

std::string RenderReportPage(const ReportData& data) {
  // The tables are cut until the page keeps to its budget (they hold the
  // only parts whose size the input's contents decide).
  for (std::size_t rows = kReportTableRows;; rows /= 2) {
    std::string page = RenderReportPage(data, rows);
    if (page.size() <= PageBudget(data.size) || rows == 0) return page;
  }
}

std::string RenderReportPage(const ReportData& data, std::size_t rows) {
  std::string json_text;
  // JsonWriter hands each piece of text to this callback, which gathers it in json_text; Finish
  // ends the output before the text is escaped below.
  JsonWriter json([&json_text](std::string_view text) { json_text.append(text); });
  WriteData(json, data, rows);
  json.Finish();
  // Nothing in the data may read as markup inside the script element.
  std::string safe;
  safe.reserve(json_text.size() + 64);
  for (const char c : json_text) {
    switch (c) {
      case '<': safe += "\\u003c"; break;
      case '>': safe += "\\u003e"; break;
      case '&': safe += "\\u0026"; break;
      default: safe += c;
    }
  }
  std::string title = "Skorvan report: ";
  // The path is made readable by PageText first, then HTML-escaped as title text.
  for (const char c : PageText(data.path)) {
    switch (c) {
      case '<': title += "&lt;"; break;
      case '>': title += "&gt;"; break;
      case '&': title += "&amp;"; break;
      case '"': title += "&quot;"; break;
      case '\'': title += "&#39;"; break;
      default: title += c;
    }
  }
  // The data first: the title, in the head, comes before it and may hold
  // any text; the data holds no '<', so no title marker.
  std::string page(kReportTemplate);
  // A template without a marker is left unchanged at that point; only the first match of each
  // marker is replaced.
  const std::size_t data_at = page.find(kDataMarker);
  if (data_at != std::string::npos) page.replace(data_at, kDataMarker.size(), safe);
  const std::size_t title_at = page.find(kTitleMarker);
  if (title_at != std::string::npos) page.replace(title_at, kTitleMarker.size(), title);
  return page;
}

}  // namespace skorvan
