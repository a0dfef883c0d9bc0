// SPDX-License-Identifier: Apache-2.0
// The output checker used by the command-line fuzzer and the hostile-input
// tests must accept the documented outputs and refuse near misses.
#include "tests/output_shape.h"

#include <gtest/gtest.h>

namespace skorvan::testing {
namespace {

// Each case pairs a text with whether the console could print it. Refused are forms such as a
// two-digit exponent ("1e+06"), a trailing zero or point ("1.0", "1."), a leading zero or plus
// sign, seven significant digits ("1.234567"), "-0", and the non-finite words. Also refused are
// values the console would write the other way: "1000000" and "12e+006" are refused while "1e+006"
// is accepted, and "0.00001" is refused while "1e-005" is accepted.
TEST(IsConsoleNumberTest, AcceptsOnlyTheConsoleForm) {
  const struct {
    const char* text;
    bool ok;
  } kCases[] = {
      {"0", true},        {"8", true},          {"12.5", true},         {"0.918296", true},
      {"999999", true},   {"1e+006", true},     {"1.04858e+006", true}, {"0.0001", true},
      {"1e-005", true},   {"-2.5", true},       {"-0", false},          {"", false},
      {"nan", false},     {"inf", false},       {"-inf", false},        {"1e+06", false},
      {"1000000", false}, {"0.00001", false},   {"1.0", false},         {"1.", false},
      {"01", false},      {"1.234567", false},  {"12e+006", false},     {"1e+005", false},
      {"1e-004", false},  {"0.9182961", false}, {"+1", false},          {"1e+0006", false},
  };
  // The text is quoted in the failure message so that the empty case and any spaces show.
  for (const auto& c : kCases) EXPECT_EQ(IsConsoleNumber(c.text), c.ok) << '"' << c.text << '"';
}

// Builds a whole-file report of a 3-byte file named `name`; the name appears twice, and both must
// match the word after -f. The figures agree with each other only for entropy 0.918296: 0.918296 /
// 8 = 11.4787%, redundancy 100 - 11.4787 = 88.5213%, and mean 3 / 256 = 0.0117188.
std::string WholeFile(const std::string& name, const char* entropy) {
  return std::string(kBanner) + "     MD5-Hash[" + name +
         "] = e62595ee98b585153dac87ce1ab69c3c\n\n" + "     [*] File <" + name +
         ">\n\n      - Offset    : 0\n      - Size      : 3 Bytes\n\n" +
         "      - Entropy   : " + entropy + " (11.4787%)\n      - Redundancy: 88.5213%\n\n" +
         "      - A. Mean   : 0.0117188\n      - StdDev    : 0.139535\n" + std::string(kSeparator);
}

// One run's words and results, and whether they are a documented outcome.
struct OutcomeCase {
  std::vector<std::string> words;
  int status;
  std::string out, err;
  bool ok;
};

// Takes the array by reference so that N is deduced. A failure prints the words, the status and
// both streams, so the refused or accepted run can be read off directly.
template <std::size_t N>
void ExpectOutcomes(const OutcomeCase (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(CheckRunOutcome(c.words, c.status, c.out, c.err).empty(), c.ok)
        << ::testing::PrintToString(c.words) << " status " << c.status << "\n"
        << c.out << c.err;
  }
}

// A -sections listing of file "x" with one section and the given figures.
std::string SectionsListing(const std::string& entropy, const std::string& redundancy,
                            const std::string& p) {
  // Only the entropy, redundancy and p lines vary. For 7.5, 7.5 / 8 = 93.75% and redundancy 100 -
  // 93.75 = 6.25%. The summary's 512 of 512 bytes gives 100%.
  return "     [*] File <x>: PE, 1 section\n\n      [1] .text\n       - Offset    : 1024\n"
         "       - Size      : 512 (cut: the header records 4096)\n       - Entropy   : " + entropy +
         "\n       - Redundancy: " + redundancy + "\n       - StdDev.   : 1.5\n"
         "       - Chi2 p    : " + p + "\n       - Class     : random\n\n"
         "     [*] Summary: 512 of 512 section bytes are compressed or random (100%)\n" +
         std::string(kSeparator);
}

// Word 2 is "a b" to show that a file name with a space is carried whole into the report and the
// error line.
TEST(CheckRunOutcomeTest, AcceptsDocumentedOutcomesAndRefusesOthers) {
  const std::vector<std::string> whole_file = {"skorvan", "-f", "a b"};
  const std::vector<std::string> range = {"skorvan", "-f", "a", "-range", "0", "1"};
  const std::vector<std::string> bad_graph = {"skorvan", "-f", "a", "-graph", "2", "1"};
  const std::string banner(kBanner), separator(kSeparator);
  // The usage screen is the banner, the one usage line, then the separator; several commands share
  // it as their status-1 outcome.
  const std::string usage = banner + "     - Usage: skorvan -h for more information.\n" + separator;
  const std::vector<std::string> help = {"skorvan", "--help"}, version = {"skorvan", "--version"};
  // --version and a lone --help print no banner and exit 0. A word after --help turns the run into
  // the usage screen with status 1. An unknown single word gives the banner alone with status 0.
  // No words, or only word 0, give usage with status 1. The open-failure line must keep its
  // leading indent for -f and -sections, while -elf writes it bare after the banner alone. A range
  // redundancy of 12.5% is refused because it must be 100 - 12.5 = 87.5%. In -sections, redundancy
  // 16.25% breaks 100 - 93.75 and a p of 1.5 is out of bounds.
  const OutcomeCase kCases[] = {
      {version, 0, "skorvan 0.1\n", "", true},
      {version, 0, banner + "skorvan 0.1\n", "", false},
      {version, 1, "skorvan 0.1\n", "", false},
      {help, 0, "Usage: skorvan [-json] -f FILE\n\nCommands:\n  -f FILE\n", "", true},
      {help, 0, "skorvan 0.1\n", "", false},
      {{"skorvan", "--help", "x"}, 1, usage, "", true},
      {whole_file, 0, WholeFile("a b", "0.918296"), "", true},
      {whole_file, 0, WholeFile("a b", "-0"), "", false},
      {whole_file, 0, WholeFile("a b", "8.5"), "", false},
      {whole_file, 0, WholeFile("a c", "0.918296"), "", false},
      {whole_file, 0, WholeFile("a b", "0.918296"), "noise\n", false},
      {whole_file, 1, WholeFile("a b", "0.918296"), "", false},
      {whole_file, 1, banner + separator, "      - File a b could not be opened.\n", true},
      {whole_file, 1, banner + separator, "File a b could not be opened.\n", false},
      {range, 1, banner + "\n\t\t\t\tInvalid Range.\n" + separator, "", true},
      {range, 0, banner + "     - Entropy   : 1 (12.5%)\n     - Redundancy: 87.5%\n" + separator,
       "", true},
      {range, 0, banner + "     - Entropy   : 1 (12.5%)\n     - Redundancy: 12.5%\n" + separator,
       "", false},
      {range, 2, banner + "\n\t\t\t\tInvalid Range.\n" + separator, "", false},
      {bad_graph, 1, usage, "", true},
      {bad_graph, 0, banner, "", false},
      {{"skorvan", "word"}, 0, banner, "", true},
      {{"skorvan", "word"}, 1, usage, "", false},
      {{"skorvan"}, 1, usage, "", true},
      {{}, 1, usage, "", true},
      {{"skorvan", "-elf", "x"}, 1, banner, "File x could not be opened.\n", true},
      {{"skorvan", "-elf", "x"},
       0,
       banner + "      [1] .text\n       - Offset    : 64\n       - Size      : 16\n" +
           "       - Entropy   : 3.5 (43.75%)\n       - Redundancy: 56.25%\n" +
           "       - StdDev.   : 0.25\n\n" + "      [3] .data\n",
       "",
       false},
      {{"skorvan", "-sections", "x"}, 1, banner + separator, "      - File x could not be opened.\n", true},
      {{"skorvan", "-sections", "x"}, 0,
       banner + "      - x is not an ELF, PE or Mach-O file.\n" + separator, "", true},
      {{"skorvan", "-sections", "x"}, 0, banner + SectionsListing("7.5 (93.75%)", "6.25%", "0.5"), "", true},
      {{"skorvan", "-sections", "x"}, 0, banner + SectionsListing("7.5 (93.75%)", "16.25%", "0.5"), "", false},
      {{"skorvan", "-sections", "x"}, 0, banner + SectionsListing("7.5 (93.75%)", "6.25%", "1.5"), "", false},
      {{"skorvan", "-sections", "x"}, 0, banner + SectionsListing("7.5 (93.75%)", "6.25%", "0.5"), "x\n", false},
  };
  ExpectOutcomes(kCases);
}

// The structure and page lines are empty by default. When given, they follow the per-class rows in
// that order, just before the separator.
std::string MapReport(const std::string& regions, const std::string& totals,
                      const std::string& page_line = "", const std::string& structure = "") {
  return std::string(kBanner) +
         "     [*] Entropy map of <a>\n\n      - Size      : 1024 Bytes\n"
         "      - Block size: 64 Bytes\n\n"
         "        start         end       length  mean   low  high   chi2 p  class\n" +
         regions + "\n      - Read      : " + totals +
         "\n      - Bytes per class:\n"
         "          constant                512   50.0%\n"
         "          low                       0    0.0%\n"
         "          medium                    0    0.0%\n"
         "          compressed                0    0.0%\n"
         "          random                  512   50.0%\n" +
         structure + page_line + std::string(kSeparator);
}

// The map covers 1024 bytes in 64-byte blocks, which gives the 16 blocks named in the totals line.
TEST(CheckRunOutcomeTest, AcceptsMapsWhoseRegionsTileTheInput) {
  const std::string two_regions =
      "          0x0       0x200          512 0.000 0.000 0.000        0  constant\n"
      "        0x200       0x400          512 6.000 6.000 6.000        1  random\n";
  // The second region starts at 0x280, not 0x200, so bytes 0x200..0x27f belong to no region and
  // the tiling check must fail.
  const std::string gap =
      "          0x0       0x200          512 0.000 0.000 0.000        0  constant\n"
      "        0x280       0x400          384 6.000 6.000 6.000        1  random\n";
  // Two adjacent regions of the same class are refused, since a map joins such neighbours into one
  // region.
  const std::string same_class =
      "          0x0       0x200          512 0.000 0.000 0.000        0  constant\n"
      "        0x200       0x400          512 0.000 0.000 0.000        0  constant\n";
  const std::string totals = "1024 Bytes in 16 blocks, 2 regions";
  // A container's header: a region of its own, counted as structure.
  const std::string with_header =
      "          0x0       0x200          512 0.000 0.000 0.000        0  constant\n"
      "        0x200       0x240           64 3.000 3.000 3.000        0  structure (uimage)\n"
      "        0x240       0x400          448 6.000 6.000 6.000        1  random\n";
  // 64 of 1024 bytes is 6.25%, printed with one decimal as 6.2%.
  const std::string structure = "          structure                64    6.2%\n";
  const std::string three = "1024 Bytes in 16 blocks, 3 regions";
  // The header region takes 64 bytes from the random class. Left unchanged, the classes would
  // total 512 + 64 + 512 = 1088 bytes, not 1024.
  std::string header_map = MapReport(with_header, three, "", structure);
  const std::string random_all = "random                  512   50.0%";
  // The first match is the per-class row, since no region line holds this spacing. 448 / 1024 =
  // 43.75%, printed as 43.8%, so the classes again add up to 1024.
  header_map.replace(header_map.find(random_all), random_all.size(), "random                  448   43.8%");
  const std::vector<std::string> map = {"skorvan", "-f", "a", "-map", "64"};
  const std::vector<std::string> paged = {"skorvan", "-f", "a", "-map", "64", "-page", "p"};
  // A page line is accepted only when -page was given. A failed page write keeps the printed map
  // but needs both status 1 and the stderr line. A page that could not be created, is the input
  // file or is not a regular file leaves only the banner and separator, with status 1. A block
  // size of 63 is refused with usage. -headerless may stand anywhere after -map without changing
  // the outcome, but twice with no block size it gives usage.
  const OutcomeCase kCases[] = {
      {map, 0, MapReport(two_regions, totals), "", true},
      {map, 0, header_map, "", true},
      {map, 0, MapReport(with_header, three, "", structure), "", false},  // 64 bytes counted twice
      {map, 0, MapReport(two_regions, totals, "", structure), "", false},
      {map, 0, MapReport(gap, totals), "", false},
      {map, 0, MapReport(same_class, totals), "", false},
      {map, 0, MapReport(two_regions, "1024 Bytes in 15 blocks, 2 regions"), "", false},
      {map, 0, MapReport(two_regions, "1024 Bytes in 16 blocks, 3 regions"), "", false},
      {map, 0, MapReport(two_regions, totals, "      - Page      : p\n"), "", false},
      {paged, 0, MapReport(two_regions, totals, "      - Page      : p\n"), "", true},
      {paged, 1, MapReport(two_regions, totals), "      - Page p could not be written.\n", true},
      {paged, 1, MapReport(two_regions, totals), "", false},
      {paged, 1, std::string(kBanner) + std::string(kSeparator),
       "      - Page p could not be created: No such file or directory.\n", true},
      {paged, 1, std::string(kBanner) + std::string(kSeparator),
       "      - Page p is the input file: it is left as it is.\n", true},
      {paged, 1, std::string(kBanner) + std::string(kSeparator),
       "      - p is not a regular file: a page replaces only a regular file or a link to one.\n",
       true},
      {paged, 0, std::string(kBanner) + std::string(kSeparator),
       "      - Page p could not be created.\n", false},
      {map, 1, std::string(kBanner) + std::string(kSeparator),
       "      - Page p could not be created.\n", false},
      {{"skorvan", "-f", "a", "-map", "63"}, 1,
       std::string(kBanner) + "     - Usage: skorvan -h for more information.\n" +
           std::string(kSeparator),
       "", true},
      // -headerless before, between or after the others: the page is still
      // read as the map's parser reads it.
      {{"skorvan", "-f", "a", "-map", "64", "-page", "p", "-headerless"}, 0,
       MapReport(two_regions, totals, "      - Page      : p\n"), "", true},
      {{"skorvan", "-f", "a", "-map", "-headerless", "64", "-page", "p"}, 1,
       std::string(kBanner) + std::string(kSeparator), "      - Page p is the input file: it is left as it is.\n",
       true},
      {{"skorvan", "-f", "a", "-map", "64", "-headerless"}, 0, MapReport(two_regions, totals), "", true},
      {{"skorvan", "-f", "a", "-map", "-headerless", "-headerless"}, 1,
       std::string(kBanner) + "     - Usage: skorvan -h for more information.\n" +
           std::string(kSeparator),
       "", true},
  };
  ExpectOutcomes(kCases);
}

// A -scan run prints no banner and nothing on standard error. Each output line is one JSON record
// or error. The status is 1 exactly when some line is an error, and an empty output with status 0
// is accepted.
TEST(CheckRunOutcomeTest, ScanLinesAndStatus) {
  const std::vector<std::string> scan = {"skorvan", "-scan", "d", "m"};
  const std::string record =
      R"({"path":"d/a","size":3,"md5":"e62595ee98b585153dac87ce1ab69c3c","sha256":")" +
      std::string(64, 'a') +
      R"(","entropy":0.9,"chi_square":500,"chi_square_p":0.1,"class":"low"})"
      "\n";
  // An error line names the path and carries both a code and a message; the case below without
  // "message" is refused.
  const std::string missing =
      R"({"path":"m","error":{"code":"not_found","message":"No such file or directory"}})"
      "\n";
  // A usage error has no path, and on its own it still needs status 1.
  const std::string usage = R"({"error":{"code":"usage","message":"usage"}})"
                            "\n";
  const struct {
    int status;
    std::string out, err;
    bool ok;
  } kCases[] = {
      {0, record, "", true},
      {0, "", "", true},
      {1, record + missing, "", true},
      {1, usage, "", true},
      {0, record + missing, "", false},  // an error line needs status 1
      {1, record, "", false},
      {0, std::string(kBanner) + record, "", false},
      {0, record, "noise\n", false},
      {0, record.substr(0, record.size() - 1), "", false},
      {0, R"({"path":"d/a","size":3})"
          "\n",
       "", false},
      {1, R"({"path":"m","error":{"code":"not_found"}})"
          "\n",
       "", false},
  };
  // The words are fixed for the whole table, so only the status and streams are printed on
  // failure.
  for (const auto& c : kCases) {
    EXPECT_EQ(CheckRunOutcome(scan, c.status, c.out, c.err).empty(), c.ok)
        << "status " << c.status << "\n" << c.out << c.err;
  }
  std::string bad_entropy = record;
  // The first "0.9" in the record is the entropy value, since no earlier field contains it. 8.5 is
  // above the bound H <= 8.
  bad_entropy.replace(bad_entropy.find("0.9"), 3, "8.5");
  EXPECT_NE(CheckRunOutcome(scan, 0, bad_entropy, ""), "");
  // -list: names only, and only with -list.
  const std::vector<std::string> list = {"skorvan", "-scan", "-list", "d", "m"};
  const std::string named = R"({"path":"d/a"})"
                            "\n";
  const std::string linked = R"({"path":"d/b","same_as":"d/a"})"
                             "\n";
  // Under -list a line holds only "path", optionally with "same_as"; error lines follow the same
  // status rule as in a full scan.
  EXPECT_EQ(CheckRunOutcome(list, 0, named + linked, ""), "");
  EXPECT_EQ(CheckRunOutcome(list, 1, named + missing, ""), "");
  // Records with figures are refused under -list, and bare names are refused without it.
  EXPECT_NE(CheckRunOutcome(list, 0, record, ""), "");
  EXPECT_NE(CheckRunOutcome(scan, 0, named, ""), "");
  // Under -list, any key beyond path and same_as, whether a scan field or an unknown one, is
  // refused.
  EXPECT_NE(CheckRunOutcome(list, 0, R"({"path":"d/a","size":3})"
                                     "\n", ""), "");
  EXPECT_NE(CheckRunOutcome(list, 0, R"({"path":"d/a","extra":"x"})"
                                     "\n", ""), "");
}

}  // namespace
}  // namespace skorvan::testing
