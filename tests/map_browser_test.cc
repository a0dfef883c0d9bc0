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
  test_support::WriteBytes(dir / "input.bin", bytes);
  const std::string input = (dir / "input.bin").string(), page = (dir / "map.html").string();

  const char* argv[] = {"skorvan", "-f", input.c_str(), "-map", "4K", "-page", page.c_str()};
  std::FILE* sink = std::tmpfile();
  Console console(sink, sink);
  ASSERT_EQ(skorvan::Run(7, argv, console), 0);

  std::string json_text;
  JsonWriter json([&](std::string_view s) { json_text += s; });
  MapJsonCommand(json, {input, 4096, std::nullopt, {}});
  json.Finish();
  std::fclose(sink);
  const nlohmann::json map = nlohmann::json::parse(json_text);

  const std::string dom = browser::RunChromium(chromium, dir, page, "--dump-dom");
  ASSERT_NE(dom.find("<svg"), std::string::npos)
      << "no page from the browser; log:\n" << test_support::ReadBytes(dir / "chromium.log");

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

}  // namespace
}  // namespace skorvan
