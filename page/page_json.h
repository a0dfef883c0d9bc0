// SPDX-License-Identifier: Apache-2.0
// The report page's JSON renderer: a small document saying where the page
// is and what it holds.
#ifndef SKORVAN_PAGE_PAGE_JSON_H_
#define SKORVAN_PAGE_PAGE_JSON_H_

#include "page/page.h"
#include "report/json_writer.h"

namespace skorvan {

// Writes the page, then {"path", "page", "size", "block_size", "regions",
// "streams", "sections"} (the counts of each). Fails as ReportCommand
// (page/page_console.h), before anything is written. The caller calls
// json.Finish().
void ReportJsonCommand(JsonWriter& json, const PageRequest& request);

}  // namespace skorvan

#endif  // SKORVAN_PAGE_PAGE_JSON_H_
