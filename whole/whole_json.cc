// SPDX-License-Identifier: Apache-2.0
#include "whole/whole_json.h"

#include "report/fields.h"

namespace skorvan {

// uniformity_p is handed to Field even when it is empty, which it always is for a result measured
// with SequenceFigures::kSkip.
void WriteWholeFileJson(JsonWriter& writer, const WholeFileResult& result) {
  writer.BeginObject();
  writer.BytesField("path", result.path);
  writer.Field("size", result.size);
  writer.Field("md5", result.md5);
  WriteFiguresJson(writer, result.figures, true);
  writer.Field("uniformity_p", result.uniformity_p);
  WriteCountsJson(writer, result.histogram);
  writer.EndObject();
}

}  // namespace skorvan
