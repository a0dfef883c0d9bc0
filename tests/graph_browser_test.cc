// SPDX-License-Identifier: Apache-2.0
// The graph page as a browser shows it: a real run writes the page, headless
// Chromium renders it, and a script in a wrapper page reads the rendered
// table back from the browser (the DOM, the computed background colour and
// the layout box of every cell). The test then checks that the browser shows
// a 16 x 16 grid whose cells have the colours CellColour gives and, when
// counts are shown, the counts as their text.
//
// Needs the Debian package chromium (see tests/browser.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "graph/ranking.h"
#include "tests/browser.h"
#include "tests/graph_test_files.h"
#include "tests/test_support.h"

namespace skorvan {
namespace {

namespace fs = std::filesystem;
using graph_test::ReadBytes;

// Reads the graph page in an iframe and lists what the browser rendered, one
// record a line, fields split by "|":
//   title|<title, URI-encoded>
//   footer|<footer cell text, URI-encoded>
//   label|<row index>|<cell index>|<text>
//   cell|<row index>|<cell index>|<left>|<top>|<width>|<height>|<background>|<text>
constexpr const char* kWrapperPage = R"page(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
function report(frame) {
  var d = frame.contentDocument, out = [];
  out.push('title|' + encodeURIComponent(d.title));
  var footer = d.querySelector('td.xl6316177');
  out.push('footer|' + encodeURIComponent(footer ? footer.textContent : ''));
  d.querySelectorAll('td.xl6416177').forEach(function (td) {
    out.push(['label', td.parentElement.rowIndex, td.cellIndex, td.textContent].join('|'));
  });
  d.querySelectorAll('td.xl6516177').forEach(function (td) {
    var box = td.getBoundingClientRect();
    out.push(['cell', td.parentElement.rowIndex, td.cellIndex, Math.round(box.left),
              Math.round(box.top), Math.round(box.width), Math.round(box.height),
              frame.contentWindow.getComputedStyle(td).backgroundColor, td.textContent].join('|'));
  });
  document.getElementById('result').textContent = 'BEGIN\n' + out.join('\n') + '\nEND';
}
</script></head><body>
<pre id="result">no report</pre>
<iframe src="page.htm" width="1000" height="1200" onload="report(this)"></iframe>
</body></html>
)page";

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, at);) parts.push_back(part);
  if (!text.empty() && text.back() == at) parts.emplace_back();
  return parts;
}

// "63BE7B" -> "rgb(99, 190, 123)", as computed styles write colours.
std::string CssRgb(std::string_view hex) {
  const auto channel = [&](std::size_t at) {
    return std::to_string(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
  };
  return "rgb(" + channel(0) + ", " + channel(2) + ", " + channel(4) + ")";
}

struct RenderedCell {
  int row_index, cell_index, left, top, width, height;
  std::string background, text;
};

struct Rendered {
  std::string title, footer;
  std::map<std::pair<int, int>, std::string> labels;  // (row index, cell index) -> text
  std::vector<RenderedCell> cells;                    // in document order
};

class GraphBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = browser::FindChromium();
    ASSERT_FALSE(chromium_.empty())
        << "chromium is not installed: run scripts/install-deps chromium";
    dir_ = test_support::MakeScratchDir("browser");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the page of `histogram` with the program itself, as page.htm.
  void WritePage(const ByteHistogram& histogram, const char* is_value,
                 const char* colour_template) {
    graph_test::WriteBytes(dir_ / "page", graph_test::BytesOf(histogram));
    const std::string input = (dir_ / "page").string();
    const char* argv[] = {"skorvan", "-f", input.c_str(), "-graph", is_value, colour_template};
    std::FILE* sink = std::tmpfile();
    Console console(sink, sink);
    ASSERT_EQ(skorvan::Run(6, argv, console), 0);
    std::fclose(sink);
    ASSERT_TRUE(fs::exists(dir_ / "page.htm"));
  }

  Rendered Render() {
    std::ofstream(dir_ / "wrapper.html") << kWrapperPage;
    const std::string dom = browser::RunChromium(chromium_, dir_, dir_ / "wrapper.html", "--dump-dom");
    Rendered rendered;
    const std::size_t begin = dom.find("BEGIN\n"), end = dom.find("\nEND");
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
      ADD_FAILURE() << "no report from the browser; DOM:\n"
                    << dom << "\nbrowser log:\n"
                    << ReadBytes(dir_ / "chromium.log");
      return rendered;
    }
    for (const std::string& line : Split(dom.substr(begin + 6, end - begin - 6), '\n')) {
      const std::vector<std::string> f = Split(line, '|');
      if (f[0] == "title" && f.size() == 2) rendered.title = f[1];
      if (f[0] == "footer" && f.size() == 2) rendered.footer = f[1];
      if (f[0] == "label" && f.size() == 4)
        rendered.labels[{std::stoi(f[1]), std::stoi(f[2])}] = f[3];
      if (f[0] == "cell" && f.size() == 9) {
        rendered.cells.push_back({std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]),
                                  std::stoi(f[4]), std::stoi(f[5]), std::stoi(f[6]), f[7], f[8]});
      }
    }
    return rendered;
  }

  std::string chromium_;
  fs::path dir_;
};

TEST_F(GraphBrowserTest, ShowsTheGridWithItsColoursAndCounts) {
  const struct {
    const char* is_value;
    const char* colour_template;
  } kCases[] = {{"1", "6"}, {"0", "2"}};
  const ByteHistogram h = graph_test::MixedCounts();
  const RankedCounts ranked = RankByteCounts(h);

  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("-graph ") + c.is_value + " " + c.colour_template);
    const bool show_values = std::string(c.is_value) == "1";
    const int colour_template = std::stoi(c.colour_template);
    WritePage(h, c.is_value, c.colour_template);
    Rendered page = Render();

    // The windows-1252 bytes 0xA0 and 0xA9 read as U+00A0 and U+00A9.
    EXPECT_EQ(page.title, "Graph%C2%A0Visualization");
    EXPECT_NE(page.footer.find("%C2%A9"), std::string::npos) << page.footer;

    ASSERT_EQ(page.cells.size(), 256u);
    const int first_row = page.cells[0].row_index;
    for (int row = 0; row < 16; ++row) {
      // The row label, and the column label above the grid.
      const std::string digit(1, "0123456789ABCDEF"[row]);
      EXPECT_EQ(page.labels[std::make_pair(first_row + row, 1)], digit);
      EXPECT_EQ(page.labels[std::make_pair(first_row - 1, row + 2)], digit);
      for (int column = 0; column < 16; ++column) {
        const RenderedCell& cell = page.cells[static_cast<std::size_t>(row * 16 + column)];
        SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
        EXPECT_EQ(cell.row_index, first_row + row);
        EXPECT_EQ(cell.cell_index, column + 2);
        // A grid: one top per row, one left per column, rows and columns in order.
        const RenderedCell& row_start = page.cells[static_cast<std::size_t>(row * 16)];
        const RenderedCell& column_top = page.cells[static_cast<std::size_t>(column)];
        EXPECT_EQ(cell.top, row_start.top);
        EXPECT_EQ(cell.left, column_top.left);
        EXPECT_GT(cell.width, 0);
        EXPECT_GT(cell.height, 0);
        if (column > 0) {
          EXPECT_GT(cell.left, page.cells[static_cast<std::size_t>(row * 16 + column - 1)].left);
        }
        if (row > 0) {
          EXPECT_GT(cell.top, page.cells[static_cast<std::size_t>((row - 1) * 16 + column)].top);
        }

        EXPECT_EQ(cell.background, CssRgb(CellColour(h, row, column, ranked, colour_template)));
        EXPECT_EQ(cell.text,
                  show_values ? FormatNumber(static_cast<double>(h.Count(row, column))) : "");
      }
    }
  }
}

}  // namespace
}  // namespace skorvan
