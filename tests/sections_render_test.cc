// SPDX-License-Identifier: Apache-2.0
// The -sections renderers over hand-made results: console text byte for
// byte, and the JSON document read back by nlohmann-json.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "sections/sections.h"
#include "sections/sections_console.h"
#include "sections/sections_json.h"
#include "tests/test_support.h"

namespace skorvan {
namespace {

// Range derives redundancy as the percent short of 8 bits: 100 - entropy * 12.5. Entropy 7.9 gives
// 1.25% and entropy 1 gives 87.5%. The console also prints entropy's share of 8 bits, so 7.9 shows
// (98.75%). The standard deviation is fixed at 1.5, so every block shows that value.
MeasuredRange Range(std::uint64_t offset, std::uint64_t size, double entropy,
                    std::optional<double> p, std::optional<DataClass> data_class) {
  MeasuredRange range;
  range.offset = offset;
  range.size = size;
  range.figures.entropy = entropy;
  range.figures.redundancy_percent = 100 - entropy * 12.5;
  range.figures.counts_stddev = 1.5;
  range.figures.chi_square_p = p;
  range.figures.data_class = data_class;
  return range;
}

// FatResult is a two-slice universal result that reaches each optional branch of the renderers. It
// has a slice whose header records more bytes than it has, plus an error. It has a section cut
// short of its recorded size and a name that is not UTF-8. Zero-size ranges with no p value or
// class print as n/a, and the headers' p of 0.0 prints as 0.
SectionsResult FatResult() {
  SectionsResult result;
  result.path = "u.bin";
  result.format = BinaryFormat::kMachOFat;
  // Per the output, each slice is arch, offset, size, recorded size and error. arm64 has 50 bytes
  // of a recorded 70, so its line gets the cut note and its error replaces its sections.
  result.slices = {{"x86_64", 4096, 100, std::nullopt, std::nullopt},
                   {"arm64", 8192, 50, 70, std::string("truncated or malformed object")}};
  SectionEntry text{1, "__TEXT,__text", 0, Range(4200, 8, 7.9, 0.5, DataClass::kRandom)};
  // The length 8 takes the seven bytes of "__DATA," plus 0xff; the JSON's name_hex
  // 5f5f444154412cff spells exactly these.
  SectionEntry bss{2, std::string("__DATA,\xff", 8), 0, Range(4096, 0, 0, std::nullopt, std::nullopt)};
  // A recorded size above the measured 8 bytes adds "(cut: the header records 16)" to the Size
  // line and a recorded_size member in JSON.
  text.range.recorded_size = 16;
  result.sections = {text, bss};
  result.headers = Range(0, 4200, 1, 0.0, DataClass::kLow);
  result.overlay = Range(8242, 0, 0, std::nullopt, std::nullopt);
  // These figures yield the summary line "8 of 8 section bytes are compressed or random (100%)"
  // and JSON random_bytes 8.
  result.summary = {8, 0, 8};
  return result;
}

// The name byte 0xff is written to the console unchanged. The headers and overlay blocks come
// after all slices, then the summary and the closing rule.
TEST(SectionsRenderTest, ConsoleBlocks) {
  test_support::CapturingConsole capture;
  PrintSections(capture.console(), FatResult());
  const test_support::Captured out = capture.Take();
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(out.out,
            "     [*] File <u.bin>: Mach-O universal, 2 slices, 2 sections\n"
            "\n"
            "     [*] Slice 0: x86_64, offset 4096, size 100\n"
            "\n"
            "      [1] __TEXT,__text\n"
            "       - Offset    : 4200\n"
            "       - Size      : 8 (cut: the header records 16)\n"
            "       - Entropy   : 7.9 (98.75%)\n"
            "       - Redundancy: 1.25%\n"
            "       - StdDev.   : 1.5\n"
            "       - Chi2 p    : 0.5\n"
            "       - Class     : random\n"
            "\n"
            "      [2] __DATA,\xff\n"
            "       - Offset    : 4096\n"
            "       - Size      : 0\n"
            "       - Entropy   : 0 (0%)\n"
            "       - Redundancy: 100%\n"
            "       - StdDev.   : 1.5\n"
            "       - Chi2 p    : n/a\n"
            "       - Class     : n/a\n"
            "\n"
            "     [*] Slice 1: arm64, offset 8192, size 50 (cut: the header records 70)\n"
            "\n"
            "      - cannot be read as Mach-O: truncated or malformed object\n"
            "\n"
            "      [headers]\n"
            "       - Offset    : 0\n"
            "       - Size      : 4200\n"
            "       - Entropy   : 1 (12.5%)\n"
            "       - Redundancy: 87.5%\n"
            "       - StdDev.   : 1.5\n"
            "       - Chi2 p    : 0\n"
            "       - Class     : low\n"
            "\n"
            "      [overlay]\n"
            "       - Offset    : 8242\n"
            "       - Size      : 0\n"
            "       - Entropy   : 0 (0%)\n"
            "       - Redundancy: 100%\n"
            "       - StdDev.   : 1.5\n"
            "       - Chi2 p    : n/a\n"
            "       - Class     : n/a\n"
            "\n"
            "     [*] Summary: 8 of 8 section bytes are compressed or random (100%)\n"
            "\n"
            "\t    [----------------------------------------------------]\n");
}

// With no format set, only the not-a-format line and the rule are printed, with no summary. A
// known format with an error still prints its header, the error line and a summary. Its 0 of 0
// bytes give no percent.
TEST(SectionsRenderTest, ConsoleNotAFormatAndUnreadable) {
  SectionsResult none;
  none.path = "aab.bin";
  test_support::CapturingConsole capture;
  PrintSections(capture.console(), none);
  EXPECT_EQ(capture.Take().out,
            "      - aab.bin is not an ELF, PE or Mach-O file.\n"
            "\n"
            "\t    [----------------------------------------------------]\n");

  SectionsResult broken;
  broken.path = "b.exe";
  broken.format = BinaryFormat::kPe;
  broken.error = "Invalid data was encountered while parsing the file";
  test_support::CapturingConsole capture2;
  PrintSections(capture2.console(), broken);
  EXPECT_EQ(capture2.Take().out,
            "     [*] File <b.exe>: PE, 0 sections\n"
            "\n"
            "      - cannot be read as PE: Invalid data was encountered while parsing the file\n"
            "\n"
            "     [*] Summary: 0 of 0 section bytes are compressed or random\n"
            "\n"
            "\t    [----------------------------------------------------]\n");
}

// The writer hands over its output in chunks that are joined here. Finish is called before
// parsing, so whatever it writes to close the document is in the text.
nlohmann::json JsonOf(const SectionsResult& result) {
  std::string text;
  JsonWriter json([&](std::string_view chunk) { text.append(chunk); });
  WriteSectionsJson(json, result);
  json.Finish();
  return nlohmann::json::parse(text);
}

// Each section carries its slice's arch and index. A missing p value or class becomes JSON null,
// while recorded_size is left out entirely when the header recorded nothing else.
TEST(SectionsRenderTest, JsonDocument) {
  const nlohmann::json doc = JsonOf(FatResult());
  EXPECT_EQ(doc["path"], "u.bin");
  EXPECT_EQ(doc["format"], "macho-fat");
  EXPECT_TRUE(doc["error"].is_null());
  ASSERT_EQ(doc["slices"].size(), 2u);
  EXPECT_EQ(doc["slices"][1]["arch"], "arm64");
  EXPECT_EQ(doc["slices"][1]["recorded_size"], 70);
  EXPECT_EQ(doc["slices"][1]["error"], "truncated or malformed object");
  ASSERT_EQ(doc["sections"].size(), 2u);
  const nlohmann::json& text = doc["sections"][0];
  EXPECT_EQ(text["index"], 1);
  EXPECT_EQ(text["name"], "__TEXT,__text");
  EXPECT_EQ(text["slice"], "x86_64");
  EXPECT_EQ(text["slice_index"], 0);
  EXPECT_EQ(text["offset"], 4200);
  EXPECT_EQ(text["size"], 8);
  EXPECT_EQ(text["recorded_size"], 16);
  EXPECT_EQ(text["entropy"], 7.9);
  EXPECT_EQ(text["chi_square_p"], 0.5);
  EXPECT_EQ(text["class"], "random");
  const nlohmann::json& bss = doc["sections"][1];
  EXPECT_EQ(bss["name_hex"], "5f5f444154412cff");
  EXPECT_TRUE(bss["chi_square_p"].is_null());
  EXPECT_TRUE(bss["class"].is_null());
  EXPECT_FALSE(bss.contains("recorded_size"));
  EXPECT_EQ(doc["headers"]["size"], 4200);
  EXPECT_EQ(doc["overlay"]["offset"], 8242);
  EXPECT_EQ(doc["summary"]["random_bytes"], 8);

  // With no format, format and headers are null and slices is absent, but sections is still
  // present as an empty array.
  SectionsResult none;
  none.path = "aab.bin";
  const nlohmann::json empty = JsonOf(none);
  EXPECT_TRUE(empty["format"].is_null());
  EXPECT_TRUE(empty["headers"].is_null());
  EXPECT_FALSE(empty.contains("slices"));
  EXPECT_EQ(empty["sections"].size(), 0u);
}

}  // namespace
}  // namespace skorvan
