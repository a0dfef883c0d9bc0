// SPDX-License-Identifier: Apache-2.0
// The report page's text: one self-contained HTML file (page/report.html,
// with its style and script, compiled in) with the report's values
// embedded as one JSON document in <script type="application/json"
// id="report-data">. Nothing in the page loads from elsewhere.
//
// Safety: every text that comes from the input (its name, section names,
// the readers' messages) is carried as data, never as markup: bytes below
// 0x20, 0x7F and bytes that are not UTF-8 are written as "\xNN" text, and
// in the embedded JSON every '<', '>' and '&' is written as a \u escape, so
// nothing in it can end the script element. The page's script puts text
// into the document only as text (textContent), never as markup.
//
// The embedded data (docs/report.md describes each member):
//   classes  the class names, in the order of the class numbers and of
//            each mix's shares
//   levels   the pyramid, finest first; per point: "mean" (entropy x
//            65535 / 8, 16-bit little-endian), and on levels whose points
//            are single blocks "class" (one byte, the DataClass), else
//            "min", "max" (entropy x 255 / 8, rounded down and up) and
//            "mix" (a byte a class for each point: its share x 255);
//            each array base64.
//   regions  [start, end, class, mean, min, max, p, codec]
//   streams  [offset, length, codec, status, check, decoded_size]
//   containers [offset, length, format, status, {check: state},
//            inside count, the first kPageInside offsets inside, overlay]
//   pairs    the byte-pair images as PNG (data: URLs), 256 x 256, the
//            count of each pair on a log scale.
#ifndef SKORVAN_PAGE_PAGE_DOCUMENT_H_
#define SKORVAN_PAGE_PAGE_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "page/page.h"

namespace skorvan {

// Section names are cut to this many bytes of the file's name ("…" after).
inline constexpr std::size_t kPageNameBytes = 128;
// A container's offsets inside it: the first this many (and their count).
inline constexpr std::size_t kPageInside = 64;

// The most bytes a page may take: 1 MiB for an input under 100 MiB, 5 MiB
// for any other.
std::size_t PageBudget(std::uint64_t input_size);

// The page, with as many table rows (of those gathered, up to
// kReportTableRows) as keep it within PageBudget: rows are halved until it
// fits. Whatever is cut, the page says how many rows there are in all.
std::string RenderReportPage(const ReportData& data);
// The page with at most `rows` rows in each table.
std::string RenderReportPage(const ReportData& data, std::size_t rows);

// A name read from a file, as text for the page: valid UTF-8 kept, each
// byte below 0x20, 0x7F and each byte that is not part of valid UTF-8
// written as "\x" and two lowercase hex digits.
std::string PageText(std::string_view bytes);

// The 256 x 256 pair counts as a PNG image (8-bit palette), each count c
// drawn as level round(255 x ln(1 + c) / ln(1 + the largest count)).
std::string PairsPng(const PairCounts& pairs);

}  // namespace skorvan

#endif  // SKORVAN_PAGE_PAGE_DOCUMENT_H_
