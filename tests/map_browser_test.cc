// SPDX-License-Identifier: Apache-2.0
// The map's page as a browser shows it: a real run writes the page (no
// script in it), headless Chromium loads it and dumps its DOM, and the test
// reads the plotted columns, the shading and the region table back from the
// browser's document and compares them with the map's JSON blocks and
// regions.
//
// Needs the Debian package chromium (see tests/browser.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "app/run.h"
#include "map/map_json.h"
#include "map/map_page.h"
#include "tests/browser.h"
#include "tests/test_support.h"

namespace skorvan {
namespace {

namespace fs = std::filesystem;

// The attributes of every element of `tag` with class `class_name`, in
// document order.
std::vector<std::map<std::string, std::string>> Elements(const std::string& dom,
                                                         const std::string& tag,
                                                         const std::string& class_name) {
  std::vector<std::map<std::string, std::string>> found;
  const std::regex element("<" + tag + "\\s([^>]*)>");
  const std::regex attribute("([a-z-]+)=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), element);
       it != std::sregex_iterator(); ++it) {
    const std::string text = (*it)[1];
    std::map<std::string, std::string> attributes;
    for (auto a = std::sregex_iterator(text.begin(), text.end(), attribute);
         a != std::sregex_iterator(); ++a) {
      attributes[(*a)[1]] = (*a)[2];
    }
    if (attributes["class"] == class_name) found.push_back(attributes);
  }
  return found;
}

// Writes `bytes` as dir/input.bin, maps it at 4 KiB blocks with a page and
// returns the page's document as Chromium builds it ("" when it fails).
std::string RenderedPage(const std::string& chromium, const fs::path& dir, const std::string& bytes) {
  test_support::WriteBytes(dir / "input.bin", bytes);
  const std::string input = (dir / "input.bin").string(), page = (dir / "map.html").string();
  const char* argv[] = {"skorvan", "-f", input.c_str(), "-map", "4K", "-page", page.c_str()};
  std::FILE* sink = std::tmpfile();
  Console console(sink, sink);
  const int status = skorvan::Run(7, argv, console);
  std::fclose(sink);
  EXPECT_EQ(status, 0);
  const std::string dom = browser::RunChromium(chromium, dir, page, "--dump-dom");
  EXPECT_NE(dom.find("<svg"), std::string::npos)
      << "no page from the browser; log:\n" << test_support::ReadBytes(dir / "chromium.log");
  return dom.find("<svg") == std::string::npos ? "" : dom;
}

TEST(MapBrowserTest, ThePlottedColumnsAreTheJsonBlocks) {
  const std::string chromium = browser::FindChromium();
  ASSERT_FALSE(chromium.empty()) << "chromium is not installed: run scripts/install-deps chromium";
  const fs::path dir = test_support::MakeScratchDir("map-browser");

  // Zeros, random bytes, text: three regions, 112 blocks of 4 KiB, one
  // block a column.
  std::string bytes(65536, '\0');
  std::uint64_t state = 1;
  for (int i = 0; i < 262144; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    bytes += static_cast<char>(state >> 56);
  }
  const std::string line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit.\n";
  while (bytes.size() < 65536 + 262144 + 131072) bytes += line;
  bytes.resize(65536 + 262144 + 131072);
  const std::string dom = RenderedPage(chromium, dir, bytes);
  ASSERT_FALSE(dom.empty());
  const std::string input = (dir / "input.bin").string();

  std::string json_text;
  JsonWriter json([&](std::string_view s) { json_text += s; });
  MapJsonCommand(json, {input, 4096, std::nullopt, {}});
  json.Finish();
  const nlohmann::json map = nlohmann::json::parse(json_text);

  const auto columns = Elements(dom, "rect", "col");
  ASSERT_EQ(columns.size(), map["blocks"].size());
  double last_x = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::map<std::string, std::string> c = columns[i];
    const auto& block = map["blocks"][i];
    SCOPED_TRACE("block " + std::to_string(i));
    EXPECT_EQ(std::stoull(c["data-offset"]), block["offset"].get<std::uint64_t>());
    EXPECT_EQ(std::stoull(c["data-end"]),
              block["offset"].get<std::uint64_t>() + block["length"].get<std::uint64_t>());
    EXPECT_EQ(c["data-blocks"], "1");
    const double entropy = block["entropy"];
    for (const char* figure : {"data-min", "data-max", "data-mean"}) {
      EXPECT_NEAR(std::stod(c[figure]), entropy, 1e-6) << figure;
    }
    // Drawn where the entropy is: 8 at the top of the plot, 0 at its foot;
    // the columns left to right in offset order, across the plot's width.
    EXPECT_NEAR(std::stod(c["y"]), kMapPlotTop + (8 - entropy) / 8 * kMapPlotHeight, 0.01);
    EXPECT_NEAR(std::stod(c["height"]), 0, 0.01);
    const double x = std::stod(c["x"]);
    EXPECT_NEAR(x, kMapPlotLeft + static_cast<double>(block["offset"].get<std::uint64_t>()) /
                                      static_cast<double>(bytes.size()) * kMapPlotColumns,
                0.01);
    EXPECT_GE(x, last_x);
    last_x = x;
  }

  // One shaded band a region, in the region's class; one table row a region.
  const auto shades = Elements(dom, "rect", "shade");
  ASSERT_EQ(shades.size(), map["regions"].size());
  for (std::size_t i = 0; i < shades.size(); ++i) {
    EXPECT_EQ(shades[i].at("data-class"), map["regions"][i]["class"].get<std::string>());
  }
  const std::vector<std::string> expected_classes = {"constant", "random", "medium"};
  ASSERT_EQ(map["regions"].size(), expected_classes.size());
  for (std::size_t i = 0; i < expected_classes.size(); ++i) {
    EXPECT_EQ(map["regions"][i]["class"], expected_classes[i]);
  }
  const std::size_t table = dom.find("<table id=\"regions\">");
  ASSERT_NE(table, std::string::npos);
  const std::string rows = dom.substr(table, dom.find("</table>", table) - table);
  std::size_t count = 0;
  for (std::size_t at = rows.find("<tr>"); at != std::string::npos; at = rows.find("<tr>", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, map["regions"].size() + 1);  // and the heading row
  EXPECT_EQ(dom.find("<script"), std::string::npos);
  EXPECT_NE(dom.find("Entropy map of " + input), std::string::npos);
  fs::remove_all(dir);
}

// A stream's region is marked on the plot with its codec and listed with it
// in the table; the offset axis is marked at round hex numbers.
TEST(MapBrowserTest, StreamsAreMarkedAndTicksAreRound) {
  const std::string chromium = browser::FindChromium();
  ASSERT_FALSE(chromium.empty()) << "chromium is not installed: run scripts/install-deps chromium";
  const fs::path dir = test_support::MakeScratchDir("map-browser");
  std::string text;
  const std::string line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit.\n";
  while (text.size() < 600000) text += line + std::to_string(text.size()) + "\n";
  test_support::WriteBytes(dir / "text", text);
  ASSERT_EQ(std::system(("gzip -9 -n -c '" + (dir / "text").string() + "' > '" +
                         (dir / "text.gz").string() + "'").c_str()), 0);
  const std::string gz = test_support::ReadBytes(dir / "text.gz");
  const std::string bytes = text.substr(0, 70001) + gz + text.substr(0, 50000);
  const std::string dom = RenderedPage(chromium, dir, bytes);
  ASSERT_FALSE(dom.empty());

  const auto x_of = [&](std::uint64_t offset) {
    return kMapPlotLeft + static_cast<double>(offset) / static_cast<double>(bytes.size()) * kMapPlotColumns;
  };
  const auto streams = Elements(dom, "rect", "stream");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].at("data-codec"), "gzip");
  EXPECT_NEAR(std::stod(streams[0].at("x")), x_of(70001), 0.01);
  EXPECT_NEAR(std::stod(streams[0].at("width")), x_of(70001 + gz.size()) - x_of(70001), 0.01);
  const auto shades = Elements(dom, "rect", "shade");
  ASSERT_EQ(shades.size(), 3u);  // text, the stream, text
  EXPECT_EQ(shades[1].at("data-codec"), "gzip");
  EXPECT_EQ(shades[1].at("data-class"), "compressed");
  EXPECT_EQ(shades[0].at("data-class"), "medium");
  EXPECT_NE(dom.find("<td class=\"c\">gzip</td>"), std::string::npos);

  // Ticks: 0x0 and every step of a power of two up to the size.
  const std::uint64_t step = MapTickStep(bytes.size());
  const std::regex tick("<text class=\"xlabel\" x=\"([0-9.]+)\" y=\"[0-9]+\" text-anchor=\"([a-z]+)\">(0x[0-9a-f]+)</text>");
  std::uint64_t expected = 0;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), tick); it != std::sregex_iterator(); ++it) {
    EXPECT_EQ((*it)[3].str(), "0x" + [&] { char t[32]; std::snprintf(t, sizeof t, "%llx", static_cast<unsigned long long>(expected)); return std::string(t); }());
    EXPECT_NEAR(std::stod((*it)[1].str()), x_of(expected), 0.01);
    expected += step;
  }
  EXPECT_EQ(expected, (bytes.size() / step + 1) * step);  // every tick up to the size
  fs::remove_all(dir);
}

}  // namespace
}  // namespace skorvan
