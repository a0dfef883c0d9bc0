// SPDX-License-Identifier: Apache-2.0
#include "page/page_json.h"

#include "page/page_console.h"

namespace skorvan {

// Reads the input once through PageRun; the same ReportData feeds both the saved page and the
// counts written below.
void ReportJsonCommand(JsonWriter& json, const PageRequest& request) {
  PageRun run(request);
  const ReportData data = run.Read();
  // The page is committed before BeginObject, so a failure to read the input or save the page
  // throws while nothing of the JSON document has been written yet.
  CommitReportPage(*run.writer, data, request.page_path);
  json.BeginObject();
  json.BytesField("path", request.path);
  json.BytesField("page", request.page_path);
  json.Field("size", data.size);
  json.Field("block_size", data.block_size);
  json.Field("regions", data.summary.regions);
  json.Field("streams", data.stream_summary.streams);
  json.Field("containers", data.container_summary.count);
  json.Field("sections", static_cast<std::uint64_t>(data.section_count));
  json.EndObject();
}

}  // namespace skorvan
