// SPDX-License-Identifier: Apache-2.0
#include "range/range_json.h"

#include "report/fields.h"

namespace skorvan {

void WriteRangeJson(JsonWriter& writer, const RangeResult& result) {
  writer.BeginObject();
  writer.BytesField("path", result.path);
  writer.Field("offset", result.range.offset);
  writer.Field("length", result.range.length);
  // True adds serial_correlation and monte_carlo_pi, which MeasureRange computes only with
  // SequenceFigures::kTake.
  WriteFiguresJson(writer, result.figures, true);
  // With no battery verdict the optional is empty and the member holds no value.
  writer.Field("uniformity_p", result.uniformity_p);
  WriteCountsJson(writer, result.histogram);
  writer.EndObject();
}

}  // namespace skorvan
