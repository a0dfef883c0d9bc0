// SPDX-License-Identifier: Apache-2.0
#include "scan/scan_json.h"

#include "map/map_json.h"
#include "sections/sections_json.h"
#include "report/fields.h"
#include "report/json_writer.h"
#include "scan/scan_error.h"
#include "streams/streams_json.h"

namespace skorvan {
std::string ScanListLine(const std::string& path, const std::optional<std::string>& same_as) {
  std::string line;
  // The writer appends into a string, so the line is whole in memory before the one locked write
  // that outputs it.
  JsonWriter json([&line](std::string_view text) { line += text; });
  json.BeginObject();
  json.BytesField("path", path);
  if (same_as) json.BytesField("same_as", *same_as);
  json.EndObject();
  json.Finish();
  return line;
}

std::string ScanRecordLine(const ScanRecord& record) {
  std::string line;
  JsonWriter json([&line](std::string_view text) { line += text; });
  json.BeginObject();
  // path and then same_as lead every record, whether it holds figures or an error.
  json.BytesField("path", record.path);
  if (record.same_as) json.BytesField("same_as", *record.same_as);
  // An error record carries no size, digests or figures, only the code and message chosen from the
  // Failure.
  if (record.error) {
    WriteErrorMember(json, ScanErrorCode(*record.error), ScanErrorMessage(*record.error));
  } else {
    json.Field("size", record.size);
    json.Field("md5", record.md5);
    json.Field("sha256", record.sha256);
    WriteFiguresJson(json, record.figures, true);
    json.Field("uniformity_p", record.uniformity_p);
    json.Key("format");
    // A file of no known executable format gets null rather than a name, so the format key is
    // present in every record without an error.
    if (record.sections.format == BinaryFormat::kNone) {
      json.Null();
    } else {
      json.String(BinaryFormatName(record.sections.format));
    }
    WriteSectionsArray(json, record.sections);
    WriteMapSummaryJson(json, record.map_summary);
    json.Key("streams");
    WriteStreamSummaryJson(json, record.streams, record.containers, "count");
  }
  json.EndObject();
  json.Finish();
  return line;
}

}  // namespace skorvan
