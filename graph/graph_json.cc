// SPDX-License-Identifier: Apache-2.0
#include "graph/graph_json.h"

#include "report/fields.h"

namespace skorvan {
namespace {

// Gives the text each band takes in the "bands" array; the empty string after the switch is
// returned only for a value outside the three enumerators.
std::string_view BandName(Band band) {
  switch (band) {
    case Band::kTop: return "top";
    case Band::kMiddle: return "middle";
    case Band::kBottom: return "bottom";
  }
  return "";
}

}  // namespace

// The three outcomes that mean the page could not be made share kPageNotCreated, so the JSON does
// not tell them apart; kNotWritten has its own kind.
void WriteGraphJson(JsonWriter& writer, const GraphResult& result) {
  // A page that may not be made (io/page_writer.h) is one not created.
  if (result.outcome == SaveOutcome::kNotCreated || result.outcome == SaveOutcome::kIsInput ||
      result.outcome == SaveOutcome::kNotAFile) {
    Fail(FailureKind::kPageNotCreated, result.page_path);
  }
  if (result.outcome == SaveOutcome::kNotWritten) Fail(FailureKind::kPageNotWritten, result.page_path);
  writer.BeginObject();
  writer.BytesField("path", result.path);
  writer.BytesField("page", result.page_path);
  // Written as a constant true, since the outcomes meaning the page was not saved go to Fail
  // above.
  writer.Field("written", true);
  writer.Field("show_values", result.show_values);
  writer.Field("colour_template", result.colour_template);
  WriteCountsJson(writer, result.histogram);
  writer.Key("bands");
  writer.BeginArray();
  // One band name per count, in the order of histogram.counts, each judged against the same
  // ranking the page's colours use.
  for (const std::uint64_t count : result.histogram.counts) {
    writer.String(BandName(CountBand(count, result.ranked)));
  }
  writer.EndArray();
  writer.EndObject();
}

}  // namespace skorvan
