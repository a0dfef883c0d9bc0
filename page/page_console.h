// SPDX-License-Identifier: Apache-2.0
// The report page's console renderer.
#ifndef SKORVAN_PAGE_PAGE_CONSOLE_H_
#define SKORVAN_PAGE_PAGE_CONSOLE_H_

#include "io/console.h"
#include "page/page.h"

namespace skorvan {

// Reads the file, writes the page and prints, after the banner, the one
// line "      - Report    : PAGE" (control bytes escaped) and the separator. A page that may not or cannot be made
// throws before anything is read; one that cannot be written whole throws
// Failure{kPageNotWritten or kPageNotCreated}; an input that cannot be read
// throws its failure and leaves no page.
int ReportCommand(Console& console, const PageRequest& request);

// Writes the page of `data` through `writer`; throws as above.
void CommitReportPage(PageWriter& writer, const ReportData& data, const std::string& page_path);

}  // namespace skorvan

#endif  // SKORVAN_PAGE_PAGE_CONSOLE_H_
