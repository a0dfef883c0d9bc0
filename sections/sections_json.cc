// SPDX-License-Identifier: Apache-2.0
#include "sections/sections_json.h"

#include "report/fields.h"

namespace skorvan {
namespace {

// These are the members shared by sections, headers and overlay. recorded_size appears only for a
// cut range, and uniformity_p is written every time.
void WriteRangeFields(JsonWriter& json, const MeasuredRange& range) {
  json.Field("offset", range.offset);
  json.Field("size", range.size);
  if (range.recorded_size) json.Field("recorded_size", *range.recorded_size);
  WriteFiguresJson(json, range.figures, false);
  json.Field("uniformity_p", range.uniformity_p);
}

void WriteOptionalRange(JsonWriter& json, const char* key,
                        const std::optional<MeasuredRange>& range) {
  // The key is written even when there is no range, with null as its value, so headers and overlay
  // are always present.
  json.Key(key);
  if (!range) {
    json.Null();
    return;
  }
  json.BeginObject();
  WriteRangeFields(json, *range);
  json.EndObject();
}

void WriteSection(JsonWriter& json, const SectionsResult& head, const SectionEntry& section) {
  json.BeginObject();
  json.Field("index", std::uint64_t{section.index});
  json.BytesField("name", section.name);
  // The slice members are written only when the section has a slice index that falls inside the
  // slice list. They give the arch name and the index.
  if (section.slice && *section.slice < head.slices.size()) {
    json.Field("slice", head.slices[*section.slice].arch);
    json.Field("slice_index", std::uint64_t{*section.slice});
  }
  WriteRangeFields(json, section.range);
  json.EndObject();
}

// Writes a measurement as it is made: the sections array is open between
// Begin and End.
class JsonSink : public SectionsSink {
 public:
  explicit JsonSink(JsonWriter& json) : json_(json) {}

  // Opens the top object and leaves the "sections" array open. Section adds to that array, and End
  // closes both. The section count is not used, because the array needs no length.
  void Begin(const SectionsResult& head, std::size_t) override {
    json_.BeginObject();
    json_.BytesField("path", head.path);
    json_.Key("format");
    if (head.format == BinaryFormat::kNone) {
      json_.Null();
    } else {
      json_.String(BinaryFormatName(head.format));
    }
    json_.Key("error");
    if (head.error) {
      json_.String(*head.error);
    } else {
      json_.Null();
    }
    json_.Key("warnings");
    json_.BeginArray();
    for (const std::string& warning : head.warnings) json_.String(warning);
    json_.EndArray();
    // Only fat files get a "slices" member. The slices are all written here, before any section.
    if (head.format == BinaryFormat::kMachOFat) {
      json_.Key("slices");
      json_.BeginArray();
      for (std::size_t i = 0; i < head.slices.size(); ++i) {
        const SliceEntry& slice = head.slices[i];
        json_.BeginObject();
        json_.Field("index", std::uint64_t{i});
        json_.Field("arch", slice.arch);
        json_.Field("offset", slice.offset);
        json_.Field("size", slice.size);
        if (slice.recorded_size) json_.Field("recorded_size", *slice.recorded_size);
        if (slice.error) json_.Field("error", *slice.error);
        json_.EndObject();
      }
      json_.EndArray();
    }
    json_.Key("sections");
    json_.BeginArray();
  }

  void Section(const SectionsResult& head, const SectionEntry& section) override {
    WriteSection(json_, head, section);
  }

  void End(const SectionsResult& result) override {
    // The array has to be closed first, because headers, overlay and summary are members of the
    // top object. The last EndObject closes that top object.
    json_.EndArray();
    WriteOptionalRange(json_, "headers", result.headers);
    WriteOptionalRange(json_, "overlay", result.overlay);
    json_.Key("summary");
    json_.BeginObject();
    json_.Field("section_bytes", result.summary.section_bytes);
    json_.Field("compressed_bytes", result.summary.compressed_bytes);
    json_.Field("random_bytes", result.summary.random_bytes);
    json_.EndObject();
    json_.EndObject();
  }

 private:
  JsonWriter& json_;
};

}  // namespace

// Writes only the member, from the stored sections, and opens and closes no top object.
void WriteSectionsArray(JsonWriter& json, const SectionsResult& result) {
  json.Key("sections");
  json.BeginArray();
  for (const SectionEntry& section : result.sections) WriteSection(json, result, section);
  json.EndArray();
}

void WriteSectionsJson(JsonWriter& json, const SectionsResult& result) {
  JsonSink sink(json);
  Replay(result, sink);
}

void WriteSectionsJson(JsonWriter& json, const std::string& path) {
  JsonSink sink(json);
  // If ComputeSections throws part-way, the object stays open with its array unclosed.
  ComputeSections(path, sink);
}

}  // namespace skorvan
