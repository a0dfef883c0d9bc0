// SPDX-License-Identifier: Apache-2.0
// The graph page: a 16 x 16 HTML table of a file's byte counts.
//
// The page is a fixed document of 1335 lines in windows-1252, every line
// ended by CR LF (the last one too). Apart from the 256 cell colours and,
// when counts are shown, the 256 count texts, every byte of it is the same
// for every input; it holds neither the input's name nor its size. So with
// counts hidden every page has the same length.
//
// Layout: a style block with four cell classes, a heading, then a table of
// 18 columns (margin, row labels, 16 data columns for low nibbles 0 to F):
// a width row, an empty row, the column labels, 16 data rows (high nibbles
// 0 to F), two empty rows, the footer and a hidden width row. Each data cell
// takes four lines; the fourth carries the colour and the count, and for
// byte value v it is line GraphCellLine(v): 166 for 0x00, 442 for 0x41,
// 1246 for 0xFF. Two bytes beyond ASCII occur, 0xA0 (no-break space) in the
// title and the heading and 0xA9 (copyright sign) in the footer.
#ifndef SKORVAN_GRAPH_GRAPH_PAGE_H_
#define SKORVAN_GRAPH_GRAPH_PAGE_H_

#include <string>
#include <string_view>

#include "graph/ranking.h"
#include "core/byte_histogram.h"
#include "io/console.h"
#include "io/page_writer.h"

namespace skorvan {

inline constexpr int kGraphPageLines = 1335;

// The line (counted from 1) that holds the colour and count of byte `value`.
constexpr int GraphCellLine(int value) { return 166 + 68 * (value / 16) + 4 * (value % 16); }

// The text of the page. Each cell is coloured by CellColour with
// `colour_template` (1 to 7); with `show_values` it also shows its count as
// FormatNumber writes it (1048576 -> "1.04858e+006"), otherwise it is empty.
std::string GraphPage(const ByteHistogram& histogram, const RankedCounts& ranked, bool show_values,
                      int colour_template);

// Tells the console how saving the page at `page_path` went:
//   "     - Now check <page_path> for the graph visualization."  when saved,
//   "     - File can't be opened"   when the page cannot be created, or
//                                  may not be (io/page_writer.h),
//   "     - File can't be written"  when writing it or closing it failed,
// each followed by the separator. None of these ends the run with a failure.
void PrintSaveOutcome(Console& console, const std::string& page_path, SaveOutcome outcome);

}  // namespace skorvan

#endif  // SKORVAN_GRAPH_GRAPH_PAGE_H_
