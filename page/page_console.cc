// SPDX-License-Identifier: Apache-2.0
#include "page/page_console.h"

#include "core/failure.h"
#include "page/page_document.h"

namespace skorvan {

// A page the writer never created fails as kPageNotCreated; any outcome other than kSaved fails as
// kPageNotWritten, both carrying the writer's OS error.
void CommitReportPage(PageWriter& writer, const ReportData& data, const std::string& page_path) {
  const SaveOutcome saved = writer.Commit(RenderReportPage(data));
  if (saved == SaveOutcome::kNotCreated) {
    Fail(FailureKind::kPageNotCreated, page_path, writer.os_error());
  }
  if (saved != SaveOutcome::kSaved) Fail(FailureKind::kPageNotWritten, page_path, writer.os_error());
}

int ReportCommand(Console& console, const PageRequest& request) {
  // Constructing the run makes the page's writer first, so a page that cannot be made throws
  // before the input is read.
  PageRun run(request);
  const ReportData data = run.Read();
  CommitReportPage(*run.writer, data, request.page_path);
  console.Line("      - Report    : " + EscapeControlBytes(request.page_path));
  console.PrintSeparator();
  return 0;
}

}  // namespace skorvan
