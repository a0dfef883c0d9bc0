// SPDX-License-Identifier: Apache-2.0
#include "formats/sections_json.h"

#include "report/fields.h"

namespace skorvan {
namespace {

void WriteRangeFields(JsonWriter& json, const MeasuredRange& range) {
  json.Field("offset", range.offset);
  json.Field("size", range.size);
  // recorded_size appears only for a range that was clipped.
  if (range.recorded_size) json.Field("recorded_size", *range.recorded_size);
  WriteFiguresJson(json, range.figures, false);
}

void WriteOptionalRange(JsonWriter& json, const char* key,
                        const std::optional<MeasuredRange>& range) {
  json.Key(key);
  if (!range) {
    json.Null();
    return;
  }
  json.BeginObject();
  WriteRangeFields(json, *range);
  json.EndObject();
}

}  // namespace

void WriteSectionsArray(JsonWriter& json, const SectionsResult& result) {
  json.Key("sections");
  json.BeginArray();
  for (const SectionEntry& section : result.sections) {
    json.BeginObject();
    json.Field("index", std::uint64_t{section.index});
    json.BytesField("name", section.name);
    // The slice name and index are written only when the section's slice index points into
    // result.slices; otherwise both fields are left out.
    if (section.slice && *section.slice < result.slices.size()) {
      json.Field("slice", result.slices[*section.slice].arch);
      json.Field("slice_index", std::uint64_t{*section.slice});
    }
    WriteRangeFields(json, section.range);
    json.EndObject();
  }
  json.EndArray();
}

// Keys are written in a fixed order: path, format, error, warnings, slices (fat Mach-O only),
// sections, headers, overlay, then summary.
void WriteSectionsJson(JsonWriter& json, const SectionsResult& result) {
  json.BeginObject();
  json.BytesField("path", result.path);
  json.Key("format");
  // An unrecognised format is written as null, not as a name.
  if (result.format == BinaryFormat::kNone) {
    json.Null();
  } else {
    json.String(BinaryFormatName(result.format));
  }
  json.Key("error");
  // error is null when reading succeeded, so readers can test it directly.
  if (result.error) {
    json.String(*result.error);
  } else {
    json.Null();
  }
  json.Key("warnings");
  json.BeginArray();
  for (const std::string& warning : result.warnings) json.String(warning);
  json.EndArray();
  // Only a universal Mach-O file gets a "slices" array.
  if (result.format == BinaryFormat::kMachOFat) {
    json.Key("slices");
    json.BeginArray();
    for (std::size_t i = 0; i < result.slices.size(); ++i) {
      const SliceEntry& slice = result.slices[i];
      json.BeginObject();
      // A slice's index is its position in this array, which is the value a section's slice_index
      // refers to.
      json.Field("index", std::uint64_t{i});
      json.Field("arch", slice.arch);
      json.Field("offset", slice.offset);
      json.Field("size", slice.size);
      if (slice.recorded_size) json.Field("recorded_size", *slice.recorded_size);
      if (slice.error) json.Field("error", *slice.error);
      json.EndObject();
    }
    json.EndArray();
  }
  WriteSectionsArray(json, result);
  WriteOptionalRange(json, "headers", result.headers);
  WriteOptionalRange(json, "overlay", result.overlay);
  json.Key("summary");
  json.BeginObject();
  json.Field("section_bytes", result.summary.section_bytes);
  json.Field("compressed_bytes", result.summary.compressed_bytes);
  json.Field("random_bytes", result.summary.random_bytes);
  json.EndObject();
  json.EndObject();
}

}  // namespace skorvan
