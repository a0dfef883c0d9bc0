// SPDX-License-Identifier: Apache-2.0
#include "graph/graph_page.h"

#include <array>
#include <cstdio>

namespace skorvan {
namespace {

// Collects the page in one string, every line ended by CR LF; Take moves the text out, so
// GraphPage calls it once, last.
class PageText {
 public:
  PageText() { text_.reserve(kReserve); }

  // Appends one line and its CR LF.
  void Line(std::string_view line) {
    text_ += line;
    text_ += "\r\n";
  }
  void Lines(int times, std::string_view line) {
    for (int i = 0; i < times; ++i) Line(line);
  }
  std::string Take() { return std::move(text_); }

 private:
  // 112 << 10 is 114688 bytes, above the size of a page with counts, so building one needs no
  // further allocation.
  static constexpr std::size_t kReserve = 112 << 10;  // a page with counts is about 100 KiB
  std::string text_;
};

// The four cell classes of the style block: what differs between them. Each
// is written as its selector and one property a line, in a fixed order.
struct CellClass {
  // An empty border writes no border line at all; background holds a whole "name:value" property,
  // because the four classes use two different property names there.
  std::string_view selector, colour, font_size, font_weight, font_family, text_align,
      vertical_align, border, background, pattern;
};

// Used by empty cells, the footer, the row and column labels, and the data cells, in that order.
constexpr std::array<CellClass, 4> kCellClasses{{
    {".xl1516177", "black", "11.0pt", "400", "Calibri, sans-serif", "general", "bottom", "",
     "mso-background-source:auto", "auto"},
    {".xl6316177", "black", "10.0pt", "400", "Calibri, sans-serif", "general", "bottom", "",
     "mso-background-source:auto", "auto"},
    {".xl6416177", "#215867", "9.0pt", "700", "\"Courier New\", monospace", "center", "middle",
     ".5pt solid #3F3F3F", "background:#D7E4BC", "black none"},
    {".xl6516177", "#1D1B11", "8.0pt", "400", "\"Courier New\", monospace", "center", "middle",
     ".5pt solid #3F3F3F", "mso-background-source:auto", "auto"},
}};

// Each property becomes its own line of tab, name, value and ";", so ("color:", "black") gives
// "\tcolor:black;"; the first name carries the opening "{" and the last line the closing "}".
void StyleClass(PageText& page, const CellClass& c) {
  const auto property = [&page](std::string_view name, std::string_view value) {
    page.Line(std::string("\t").append(name).append(value).append(";"));
  };
  page.Line(c.selector);
  property("{padding-top:", "1px");
  property("padding-right:", "1px");
  property("padding-left:", "1px");
  property("mso-ignore:", "padding");
  property("color:", c.colour);
  property("font-size:", c.font_size);
  property("font-weight:", c.font_weight);
  property("font-style:", "normal");
  property("text-decoration:", "none");
  property("font-family:", c.font_family);
  property("mso-font-charset:", "0");
  property("mso-number-format:", "General");
  property("text-align:", c.text_align);
  property("vertical-align:", c.vertical_align);
  if (!c.border.empty()) property("border:", c.border);
  // Passed as the name with an empty value, so the whole property text lands before the ";".
  property(c.background, "");
  property("mso-pattern:", c.pattern);
  page.Line("\twhite-space:nowrap;}");
}

// Indexed by a nibble 0 to 15 to give the label digits 0 to F.
constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr std::string_view kEmptyCell = "  <td class=xl1516177></td>";
constexpr std::string_view kRowEnd = " </tr>";
constexpr std::string_view kRow15pt = " <tr height=20 style='height:15.0pt'>";
constexpr std::string_view kFirstCell15pt =
    "  <td height=20 class=xl1516177 style='height:15.0pt'></td>";

// Lines 1 to 99: the head with its style block, the heading and the start of
// the table with its column widths.
void HeadAndTableStart(PageText& page) {
  // The empty first line makes the page begin with a bare CR LF.
  page.Line("");
  page.Line("<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"");
  page.Line("xmlns:x=\"urn:schemas-microsoft-com:office:excel\"");
  page.Line("xmlns=\"http://www.w3.org/TR/REC-html40\">");
  page.Line("");
  page.Line("<head>");
  page.Line("<meta http-equiv=Content-Type content=\"text/html; charset=windows-1252\">");
  page.Line("<meta name=Generator content=\"Skorvan Alpha Edition\">");
  page.Line("<style id=\"jk_16177_Styles\">");
  page.Line("<!--table");
  page.Line("\t{mso-displayed-decimal-separator:\"\\.\";");
  page.Line("\tmso-displayed-thousand-separator:\"\\,\";}");
  for (const CellClass& cell_class : kCellClasses) StyleClass(page, cell_class);
  // The comment opened by "<!--table" is never closed, as in the pages this
  // format comes from.
  page.Line("</style>");
  page.Line("<title>Graph\xA0Visualization</title>");
  page.Line("</head>");
  page.Line("<body>");
  page.Line("<div id=\"jk_16177\" align=center x:publishsource=\"Excel\">");
  page.Line("<h1 style='color:black;font-family:Calibri;font-size:14.0pt;font-weight:800;");
  page.Line("font-style:normal'>Graph\xA0Visualization</h1>");
  page.Line("<table border=0 cellpadding=0 cellspacing=0 width=737 style='border-collapse:");
  page.Line(" collapse;table-layout:fixed;width:553pt'>");
  page.Line(" <col width=64 style='width:48pt'>");
  page.Line(" <col width=33 style='mso-width-source:userset;mso-width-alt:1206;width:25pt'>");
  page.Line(" <col width=40 span=16 style='mso-width-source:userset;mso-width-alt:1462;");
  page.Line(" width:30pt'>");
}

// Lines 100 to 159: the width row, an empty row and the column labels.
void TableTop(PageText& page) {
  page.Line(kRow15pt);
  page.Line("  <td height=20 class=xl1516177 width=64 style='height:15.0pt;width:48pt'></td>");
  page.Line("  <td class=xl1516177 width=33 style='width:25pt'></td>");
  // The widths of the 16 data columns, after the margin and row label columns.
  page.Lines(16, "  <td class=xl1516177 width=40 style='width:30pt'></td>");
  page.Line(kRowEnd);
}

void EmptyRow(PageText& page) {
  page.Line(kRow15pt);
  page.Line(kFirstCell15pt);
  // Margin cell plus 17 empty cells fills all 18 columns, making each empty row 20 lines.
  page.Lines(17, kEmptyCell);
  page.Line(kRowEnd);
}

void ColumnLabels(PageText& page) {
  page.Line(kRow15pt);
  page.Line(kFirstCell15pt);
  // The row label column stays empty here; only the first label, "0", lacks the border-left:none
  // style.
  page.Line(kEmptyCell);
  page.Line("  <td class=xl6416177>0</td>");
  // Starts at 1 because label 0 was written above, giving labels 1 to F.
  for (int column = 1; column < 16; ++column) {
    page.Line(std::string("  <td class=xl6416177 style='border-left:none'>") + kHexDigits[column] +
              "</td>");
  }
  page.Line(kRowEnd);
}

// The 68 lines of the data row for high nibble `row`.
void DataRow(PageText& page, const ByteHistogram& histogram, const RankedCounts& ranked,
             bool show_values, int colour_template, int row) {
  // Row 0's opening tag begins with a space and the others do not; both are one line, so line
  // positions do not change.
  if (row == 0) {
    page.Line(" <tr height=22 style='mso-height-source:userset;height:17.1pt'>");
  } else {
    page.Line("<tr height=22 style='mso-height-source:userset;height:17.1pt'>");
  }
  page.Line("  <td height=22 class=xl1516177 style='height:17.1pt'></td>");
  // Row 0's label lacks the border-top:none style the other 15 row labels carry.
  if (row == 0) {
    page.Line("  <td class=xl6416177>0</td>");
  } else {
    page.Line(std::string("  <td class=xl6416177 style='border-top:none'>") + kHexDigits[row] +
              "</td>");
  }
  // Four lines per cell, so a row is 1 + 2 + 64 + 1 = 68 lines, the stride GraphCellLine uses; for
  // 0x41 (row 4, column 1) the colour line is 166 + 272 + 4 = 442.
  for (int column = 0; column < 16; ++column) {
    page.Line("  <td class=xl6516177 style='border-top:none;border-left:none;font-size:8.0pt;");
    page.Line("  color:#1D1B11;font-weight:400;text-decoration:none;text-underline-style:none;");
    page.Line("  text-line-through:none;font-family:\"Courier New\";border:.5pt solid #3F3F3F;");
    std::string cell = "  background:#";
    cell += CellColour(histogram, row, column, ranked, colour_template);
    cell += ";mso-pattern:black none'>";
    // FormatNumber keeps six significant digits, so 1234567 shows as "1.23457e+006".
    if (show_values) cell += FormatNumber(static_cast<double>(histogram.Count(row, column)));
    cell += "</td>";
    page.Line(cell);
  }
  page.Line(kRowEnd);
}

// Lines 1288 to 1335: the footer row, the hidden width row and the end of
// the document.
void FooterAndEnd(PageText& page) {
  page.Line(kRow15pt);
  page.Line(kFirstCell15pt);
  // Margin, 6 empty cells, the 6-column footer cell and 5 more empty cells cover the 18 columns.
  page.Lines(6, kEmptyCell);
  page.Line(
      "  <td colspan=6 class=xl6316177>Generated by Skorvan \xA9 The Skorvan developers</td>");
  page.Lines(5, kEmptyCell);
  page.Line(kRowEnd);
  page.Line(" <![if supportMisalignedColumns]>");
  page.Line(" <tr height=0 style='display:none'>");
  page.Line("  <td width=64 style='width:48pt'></td>");
  page.Line("  <td width=33 style='width:51pt'></td>");
  // The hidden row also has 18 cells: margin, label and 16 data columns.
  page.Lines(16, "  <td width=68 style='width:51pt'></td>");
  page.Line(kRowEnd);
  page.Line(" <![endif]>");
  page.Line("</table>");
  page.Line("");
  page.Line("</div>");
  page.Line("");
  page.Line("");
  page.Line("<!----------------------------->");
  page.Line("<!--END OF Skorvan Alpha Graph Generation-->");
  page.Line("<!----------------------------->");
  page.Line("</body>");
  page.Line("");
  page.Line("</html>");
}

}  // namespace

// The sections are written in a fixed order and each has a fixed line count; GraphCellLine and
// kGraphPageLines depend on both, so adding or removing a line anywhere shifts them.
std::string GraphPage(const ByteHistogram& histogram, const RankedCounts& ranked, bool show_values,
                      int colour_template) {
  PageText page;
  HeadAndTableStart(page);
  TableTop(page);
  EmptyRow(page);
  ColumnLabels(page);
  for (int row = 0; row < 16; ++row) {
    DataRow(page, histogram, ranked, show_values, colour_template, row);
  }
  // Two empty rows between the last data row and the footer.
  EmptyRow(page);
  EmptyRow(page);
  FooterAndEnd(page);
  return page.Take();
}

// Every case, including one outside the enumerators that matches none, ends with the separator.
void PrintSaveOutcome(Console& console, const std::string& page_path, SaveOutcome outcome) {
  switch (outcome) {
    case SaveOutcome::kSaved:
      console.Line("     - Now check " + page_path + " for the graph visualization.");
      break;
    case SaveOutcome::kNotCreated:
    case SaveOutcome::kIsInput:
    // Refusing to overwrite the input or a non-file shows the same message as failing to create
    // the page.
    case SaveOutcome::kNotAFile:
      console.Line("     - File can't be opened");
      break;
    case SaveOutcome::kNotWritten:
      console.Line("     - File can't be written");
      break;
  }
  console.PrintSeparator();
}

}  // namespace skorvan
