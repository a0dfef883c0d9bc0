// SPDX-License-Identifier: Apache-2.0
// The graph page and the graph command: the page byte for byte against the
// pages kept in tests/graph/, its line-by-line facts, and what the console
// says for every way the page can end up.
//
// SKORVAN_UPDATE_GOLDEN=1 rewrites the kept pages from the actual output
// (review the diff before committing it).
#include "graph/graph_page.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "graph/graph_console.h"
#include "graph/ranking.h"
#include "core/failure.h"
#include "tests/graph_test_files.h"
#include "tests/test_support.h"

namespace skorvan {
namespace {

namespace fs = std::filesystem;
using graph_test::BytesOf;
using graph_test::MixedCounts;
using graph_test::ReadBytes;
using graph_test::WriteBytes;
using test_support::Captured;
using test_support::CapturingConsole;

// Runs `action` with files limited to `bytes` (SIGXFSZ ignored, so that a
// write past the limit fails with EFBIG as on a full disk).
template <typename Action>
auto WithFileSizeLimit(rlim_t bytes, Action action) {
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  limit.rlim_cur = bytes;
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto result = action();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  return result;
}

const std::string kSeparator = "\n\t    [----------------------------------------------------]\n";

// The lines of a page without their CR LF; fails on any other line end.
std::vector<std::string> PageLines(const std::string& page) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < page.size()) {
    const std::size_t end = page.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "text after the last CR LF: " << page.substr(start);
      break;
    }
    const std::string line = page.substr(start, end - start);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "stray line end in: " << line;
    lines.push_back(line);
    start = end + 2;
  }
  return lines;
}

class GraphCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::MakeScratchDir("graph");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the graph command on `name` in the scratch folder.
  Captured Graph(const std::string& name, bool show_values, int colour_template) {
    CapturingConsole capture;
    GraphCommand(capture.console(), (dir_ / name).string(), show_values, colour_template);
    return capture.Take();
  }
  // A file of `size` zero bytes that takes no disk space (sparse).
  void MakeZeros(const std::string& name, std::uintmax_t size) {
    WriteBytes(dir_ / name, "");
    fs::resize_file(dir_ / name, size);
  }
  std::string NowCheck(const std::string& name) const {
    return "     - Now check " + (dir_ / name).string() + ".htm for the graph visualization.\n" +
           kSeparator;
  }

  fs::path dir_;
};

TEST_F(GraphCommandTest, WritesTheKeptPagesByteForByte) {
  const struct {
    const char* page;
    bool show_values;
    int colour_template;
  } kCases[] = {{"counts-shown.htm", true, 6}, {"counts-hidden.htm", false, 3}};
  WriteBytes(dir_ / "mixed.bin", BytesOf(MixedCounts()));
  for (const auto& c : kCases) {
    const Captured console = Graph("mixed.bin", c.show_values, c.colour_template);
    EXPECT_EQ(console.out, NowCheck("mixed.bin"));
    EXPECT_EQ(console.err, "");
    const std::string page = ReadBytes(dir_ / "mixed.bin.htm");
    const fs::path kept = fs::path(SKORVAN_GRAPH_PAGE_DIR) / c.page;
    if (std::getenv("SKORVAN_UPDATE_GOLDEN") != nullptr) WriteBytes(kept, page);
    EXPECT_TRUE(page == ReadBytes(kept)) << "the page differs from " << kept;
  }
}

TEST(GraphPageTest, HasItsLinesCrLfAndTwoBytesBeyondAscii) {
  for (bool show_values : {false, true}) {
    const ByteHistogram h = MixedCounts();
    const std::string page = GraphPage(h, RankByteCounts(h), show_values, 1);
    const std::vector<std::string> lines = PageLines(page);
    ASSERT_EQ(lines.size(), 1335u);
    EXPECT_EQ(lines[88 - 1], "<title>Graph\xA0Visualization</title>");
    EXPECT_EQ(lines[93 - 1], "font-style:normal'>Graph\xA0Visualization</h1>");
    EXPECT_EQ(lines[1296 - 1].rfind("  <td colspan=6 class=xl6316177>", 0), 0u);
    EXPECT_NE(lines[1296 - 1].find('\xA9'), std::string::npos);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::size_t n = i + 1;  // line number
      const bool may_leave_ascii = n == 88 || n == 93 || n == 1296;
      for (char ch : lines[i]) {
        const auto byte = static_cast<unsigned char>(ch);
        EXPECT_TRUE(byte >= 0x20 || byte == '\t') << "line " << n << " byte " << int{byte};
        if (byte >= 0x7F) {
          EXPECT_TRUE(may_leave_ascii && (byte == 0xA0 || byte == 0xA9)) << "line " << n;
        }
      }
    }
    EXPECT_EQ(lines[3], "xmlns=\"http://www.w3.org/TR/REC-html40\">");
    EXPECT_EQ(lines[1334], "</html>");
  }
}

TEST(GraphPageTest, EachByteValueHasItsOwnCountLine) {
  ByteHistogram h;
  for (std::size_t v = 0; v < 256; ++v) h.counts[v] = 7000 + v;
  const std::vector<std::string> lines = PageLines(GraphPage(h, RankByteCounts(h), true, 5));
  ASSERT_EQ(lines.size(), 1335u);
  EXPECT_EQ(lines[166 - 1], "  background:#99CCFF;mso-pattern:black none'>7000</td>");
  EXPECT_EQ(lines[442 - 1], "  background:#99CCFF;mso-pattern:black none'>7065</td>");
  EXPECT_EQ(lines[1246 - 1], "  background:#3366FF;mso-pattern:black none'>7255</td>");
  for (int v = 0; v < 256; ++v) {
    const std::string& line =
        lines[static_cast<std::size_t>(166 + 68 * (v / 16) + 4 * (v % 16) - 1)];
    EXPECT_NE(line.find("'>" + std::to_string(7000 + v) + "</td>"), std::string::npos) << v;
  }
}

TEST(GraphPageTest, HiddenCountsGiveOneSizeForEveryInput) {
  ByteHistogram huge;
  huge.counts.fill(123456789012);
  ByteHistogram sparse;
  sparse.counts[0x41] = 1;
  const ByteHistogram inputs[] = {ByteHistogram{}, MixedCounts(), huge, sparse};
  const ByteHistogram& first = inputs[0];
  const std::string reference = GraphPage(first, RankByteCounts(first), false, 1);
  for (const ByteHistogram& h : inputs) {
    for (int t = 1; t <= 7; ++t) {
      const std::string page = GraphPage(h, RankByteCounts(h), false, t);
      ASSERT_EQ(page.size(), reference.size()) << "template " << t;
      // Only the six colour digits of the cells may differ.
      const std::vector<std::string> lines = PageLines(page), want = PageLines(reference);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != want[i]) {
          EXPECT_EQ(lines[i].substr(0, 14) + lines[i].substr(20),
                    want[i].substr(0, 14) + want[i].substr(20))
              << "line " << i + 1;
        }
      }
    }
  }
}

TEST_F(GraphCommandTest, AMebibyteOfZerosShowsInExponentForm) {
  MakeZeros("zeros.bin", std::uintmax_t{1} << 20);
  EXPECT_EQ(Graph("zeros.bin", true, 1).out, NowCheck("zeros.bin"));
  const std::vector<std::string> lines = PageLines(ReadBytes(dir_ / "zeros.bin.htm"));
  ASSERT_EQ(lines.size(), 1335u);
  EXPECT_EQ(lines[165], "  background:#5A5A5A;mso-pattern:black none'>1.04858e+006</td>");
  for (int v = 1; v < 256; ++v) {
    EXPECT_EQ(lines[static_cast<std::size_t>(166 + 68 * (v / 16) + 4 * (v % 16) - 1)],
              "  background:#5A5A5A;mso-pattern:black none'>0</td>")
        << v;
  }
}

TEST_F(GraphCommandTest, CountsEveryByteOfAFileBeyond4Gib) {
  MakeZeros("zeros-5g.bin", std::uintmax_t{5} << 30);
  EXPECT_EQ(Graph("zeros-5g.bin", true, 7).out, NowCheck("zeros-5g.bin"));
  const std::vector<std::string> lines = PageLines(ReadBytes(dir_ / "zeros-5g.bin.htm"));
  ASSERT_EQ(lines.size(), 1335u);
  EXPECT_EQ(lines[166 - 1], "  background:#FF7128;mso-pattern:black none'>5.36871e+009</td>");
}

TEST_F(GraphCommandTest, ReadsAStreamOfUnknownSize) {
  const std::string bytes = BytesOf(MixedCounts());
  WriteBytes(dir_ / "file.bin", bytes);
  Graph("file.bin", true, 4);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::thread writer([&] { WriteBytes(dir_ / "fifo", bytes); });
  const Captured console = Graph("fifo", true, 4);
  writer.join();
  EXPECT_EQ(console.out, NowCheck("fifo"));
  EXPECT_TRUE(ReadBytes(dir_ / "fifo.htm") == ReadBytes(dir_ / "file.bin.htm"));
}

// A regular file, or a link to one, at the page's name is replaced by a
// new file, never written through; the input itself (also through a link)
// and anything that is not a regular file (a folder, a FIFO, a device node,
// or a link to one) are refused and left as they were, reported as a page
// that cannot be made. No temporary file is left behind.
TEST_F(GraphCommandTest, ReportsEveryWayThePageCanEnd) {
  const fs::path outside = dir_ / "outside.txt";
  const std::string refused = "     - File can't be opened\n" + kSeparator;
  const struct {
    const char* name;
    std::function<void(const fs::path& page)> prepare;
    std::string console;
  } kCases[] = {
      {"absent page", [](const fs::path&) {}, "now check"},
      {"page overwritten", [](const fs::path& page) { WriteBytes(page, std::string(200000, 'x')); },
       "now check"},
      {"page is a directory", [](const fs::path& page) { fs::create_directory(page); }, refused},
      {"page is a link into a missing folder",
       [](const fs::path& page) { fs::create_symlink(page.parent_path() / "none" / "p", page); },
       "now check"},
      {"page is a symbolic link to the input",
       [](const fs::path& page) { fs::create_symlink("a.htm", page); }, refused},
      {"page is a hard link to the input",
       [](const fs::path& page) { fs::create_hard_link(page.parent_path() / "a.htm", page); },
       refused},
      {"page is a symbolic link to another file",
       [&outside](const fs::path& page) { fs::create_symlink(outside, page); }, "now check"},
      {"page is a link to /dev/full",
       [](const fs::path& page) { fs::create_symlink("/dev/full", page); }, refused},
      {"page is a FIFO", [](const fs::path& page) { ASSERT_EQ(::mkfifo(page.c_str(), 0600), 0); },
       refused},
      // As root: a character device node made here (the numbers of
      // /dev/null), never the real one.
      {"page is a device node",
       [](const fs::path& page) {
         if (::geteuid() == 0) {
           ASSERT_EQ(::mknod(page.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
         } else {
           ASSERT_EQ(::mkfifo(page.c_str(), 0600), 0);
         }
       },
       refused},
  };
  WriteBytes(dir_ / "a.htm", "aab");
  WriteBytes(outside, "keep");
  const ByteHistogram h = [] {
    ByteHistogram counts;
    counts.counts['a'] = 2;
    counts.counts['b'] = 1;
    return counts;
  }();
  for (const auto& c : kCases) {
    const fs::path page = dir_ / "a.htm.htm";
    fs::remove_all(page);
    c.prepare(page);
    const Captured console = Graph("a.htm", true, 2);
    const std::string expected = c.console == "now check" ? NowCheck("a.htm") : c.console;
    EXPECT_EQ(console.out, expected) << c.name;
    EXPECT_EQ(console.err, "") << c.name;
    if (c.console == "now check") {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(page))) << c.name;
      EXPECT_TRUE(ReadBytes(page) == GraphPage(h, RankByteCounts(h), true, 2)) << c.name;
    } else if (std::string(c.name) == "page is a device node" && ::geteuid() == 0) {
      EXPECT_TRUE(fs::is_character_file(fs::symlink_status(page))) << c.name;
    }
    EXPECT_EQ(ReadBytes(dir_ / "a.htm"), "aab") << c.name;
    EXPECT_EQ(ReadBytes(outside), "keep") << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 3) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "none"));
}

// A new page gets the permissions of any new file: 0666 less the umask.
TEST_F(GraphCommandTest, ThePageGetsTheModeOfANewFile) {
  WriteBytes(dir_ / "a.bin", "aab");
  const mode_t old_mask = ::umask(027);
  Graph("a.bin", false, 1);
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "a.bin.htm").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A write that fails part-way (here past a file size limit, as on a full
// disk) is reported; the page name keeps what it held and the partial file
// is removed.
TEST_F(GraphCommandTest, APageThatCannotBeWrittenLeavesNothingBehind) {
  WriteBytes(dir_ / "a.bin", "aab");
  WriteBytes(dir_ / "a.bin.htm", "old page");
  const Captured console = WithFileSizeLimit(1000, [&] { return Graph("a.bin", true, 1); });
  EXPECT_EQ(console.out, "     - File can't be written\n" + kSeparator);
  EXPECT_EQ(ReadBytes(dir_ / "a.bin.htm"), "old page");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 2);
}

TEST_F(GraphCommandTest, AnUnreadableInputWritesNoPage) {
  fs::create_directory(dir_ / "adir");
  for (const char* name : {"missing.bin", "adir"}) {
    try {
      Graph(name, true, 1);
      ADD_FAILURE() << name << " was read";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind, FailureKind::kCannotOpen) << name;
      EXPECT_EQ(failure.subject, (dir_ / name).string());
    }
    EXPECT_FALSE(fs::exists(dir_ / (std::string(name) + ".htm"))) << name;
  }
}

// The two numbers after -graph, read as the command line reads them, choose
// whether counts are shown and which template colours the page.
TEST_F(GraphCommandTest, TheCommandLineChoosesCountsAndTemplate) {
  const struct {
    const char* is_value;
    const char* colour_template;
    bool show_values;
    int template_number;
  } kCases[] = {
      {"1", "7", true, 7},    {"0", "1", false, 1},  {"x", "3", false, 3},
      {"1", "7abc", true, 7}, {" +1", "2", true, 2},
  };
  const ByteHistogram h = MixedCounts();
  const std::string input = (dir_ / "mixed.bin").string();
  WriteBytes(input, BytesOf(h));
  for (const auto& c : kCases) {
    const char* argv[] = {"skorvan", "-f", input.c_str(), "-graph", c.is_value, c.colour_template};
    CapturingConsole run;
    EXPECT_EQ(skorvan::Run(6, argv, run.console()), 0);
    EXPECT_TRUE(ReadBytes(input + ".htm") ==
                GraphPage(h, RankByteCounts(h), c.show_values, c.template_number))
        << c.is_value << " " << c.colour_template;
  }
}

// The whole run, as the program's entry point does it: a page that cannot be
// written is reported, and the run still ends with status 0.
TEST_F(GraphCommandTest, AFullDiskEndsTheRunWithStatusZero) {
  const std::string input = (dir_ / "aab.bin").string();
  WriteBytes(input, "aab");
  const char* banner_only[] = {"skorvan", "word"};
  CapturingConsole banner;
  ASSERT_EQ(skorvan::Run(2, banner_only, banner.console()), 0);
  const char* graph[] = {"skorvan", "-f", input.c_str(), "-graph", "1", "1"};
  CapturingConsole run;
  EXPECT_EQ(WithFileSizeLimit(1000, [&] { return skorvan::Run(6, graph, run.console()); }), 0);
  const Captured out = run.Take();
  EXPECT_EQ(out.out, banner.Take().out + "     - File can't be written\n" + kSeparator);
  EXPECT_EQ(out.err, "");

  // The JSON form: the error document, with the same status.
  const char* json[] = {"skorvan", "-json", "-f", input.c_str(), "-graph", "1", "1"};
  CapturingConsole json_run;
  EXPECT_EQ(WithFileSizeLimit(1000, [&] { return skorvan::Run(7, json, json_run.console()); }), 0);
  const Captured json_out = json_run.Take();
  EXPECT_EQ(json_out.out, "{\"error\":{\"code\":\"page_not_written\",\"message\":\"Page " + input +
                              ".htm could not be written.\",\"path\":\"" + input + ".htm\"}}\n");
  EXPECT_EQ(json_out.err, "");
}

}  // namespace
}  // namespace skorvan
