// SPDX-License-Identifier: Apache-2.0
// The command table end to end: every command of the table in its console
// and its JSON form, run by the built program, succeeding and failing in
// each way a run can fail (a missing input, a page that cannot be made, a
// read that fails part-way, found by strace's fault injection). Both forms
// end with the same status, and the JSON form prints exactly one JSON
// document on standard output, whose "error" member says why when it
// failed. Then: --help lists every command of the table, --version the
// project's version, and one ELF file measured by -elf, -sections and -scan
// gives the same figures for the same sections.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/table.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"

namespace skorvan {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::ReadBytes;
using test_support::WriteBytes;

using test_support::ShellResult;

class CommandTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = test_support::MakeScratchDir("command-table");
    // 9 MB whose bytes vary (35 blocks of 256 KiB): a -map 64 document of
    // this is far longer than what the JSON writer holds back.
    const std::string data = test_support::MixedBytes(9000000);
    WriteBytes(dir_ / "big.bin", data);
    // An ELF file of 3000 sections: its -elf document is about 1 MB.
    Script("perl '" SKORVAN_SOURCE_DIR "/bench/make-sections-elf.pl' 3000 many.elf");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Runs `script` with bash in the scratch folder; $S is the program.
  static ShellResult Script(const std::string& script) {
    return test_support::RunScript(dir_, "S='" SKORVAN_BINARY "'\n" + script + "\n");
  }

  static bool CanTrace() { return Script("strace -o /dev/null true").status == 0; }

  // `command` under strace, the reads of `path` failing with EIO from the
  // `when`th on (in every thread).
  static std::string FailingReads(const std::string& path, int when, const std::string& command) {
    return "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -o /dev/null -P '" +
           (dir_ / path).string() + "' -e trace=pread64,read -e inject=pread64,read:error=EIO:when=" +
           std::to_string(when) + "+ " + command;
  }

  // How many reads of `path` a clean run of `command` makes: the last of
  // them is the latest point at which a read can fail.
  static int ReadsOf(const std::string& path, const std::string& command) {
    const ShellResult r = Script("strace -f -qq -o .trace -P '" + (dir_ / path).string() +
                                 "' -e trace=pread64,read " + command +
                                 " >/dev/null; grep -cE '(pread64|read)\\(' .trace");
    return std::atoi(r.out.c_str());
  }

  static fs::path dir_;
};

fs::path CommandTableTest::dir_;

// The whole of standard output is one JSON value and its line end.
json OneDocument(const std::string& out) {
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "more than one line";
  return json::parse(out);  // throws on anything but exactly one value
}

constexpr int kLastRead = 1 << 30;

struct Case {
  const char* name;
  std::string words;  // after the program's name, without -json
  int status;         // of both forms
  const char* error;  // the JSON error code; nullptr: the run succeeds
  int failing_read = 0;  // > 0: reads of `faulted` fail from this one on;
                         // kLastRead: from the last one a clean run makes
  const char* faulted = "";
};

TEST_F(CommandTableTest, BothFormsEndAlikeAndJsonIsOneDocument) {
  const std::vector<Case> cases = {
      {"whole file", "-f big.bin", 0, nullptr},
      {"whole file, missing", "-f missing.bin", 1, "cannot_open"},
      {"range", "-f big.bin -range 10 5000", 0, nullptr},
      {"range, invalid", "-f big.bin -range 5000 10", 1, "invalid_range"},
      {"graph", "-f big.bin -graph 1 3", 0, nullptr},
      {"graph, missing", "-f missing.bin -graph 1 3", 1, "cannot_open"},
      {"map", "-f big.bin -map 4K", 0, nullptr},
      {"map, page in a missing folder", "-f big.bin -map 64 -page /nonexistent/x.htm", 1,
       "page_not_created"},
      {"streams", "-f big.bin -streams", 0, nullptr},
      {"streams, missing", "-f missing.bin -streams", 1, "cannot_open"},
      {"streams, a word after it", "-f big.bin -streams 4K", 1, "usage"},
      {"streams, headerless", "-f big.bin -streams -headerless", 0, nullptr},
      {"streams, headerless twice", "-f big.bin -streams -headerless -headerless", 1, "usage"},
      {"map, headerless after its page", "-f big.bin -map 4K -page /nonexistent/x.htm -headerless", 1,
       "page_not_created"},
      {"map, headerless first", "-f big.bin -map -headerless 4K", 0, nullptr},
      {"map, BLOCK after the page", "-f big.bin -map -page x.htm 4K", 1, "usage"},
      {"elf", "-elf many.elf", 0, nullptr},
      {"elf, not ELF", "-elf big.bin", 0, "not_elf"},
      {"elf, missing", "-elf missing.elf", 1, "cannot_open"},
      {"sections", "-sections many.elf", 0, nullptr},
      {"sections, missing", "-sections missing.elf", 1, "cannot_open"},
      {"sections without its file", "-sections", 1, "usage"},
      {"usage", "-f big.bin -map 63", 1, "usage"},
      {"help", "-h", 1, "usage"},
      {"unknown word", "-nothing", 0, "unknown_command"},
      // Reads that fail part-way, after much of the document has gone out.
      {"whole file, read fails", "-f big.bin", 1, "read_error", 20, "big.bin"},
      {"map, read fails late", "-f big.bin -map 64", 1, "read_error", 20, "big.bin"},
      {"streams, read fails late", "-f big.bin -streams", 1, "read_error", 20, "big.bin"},
      {"elf, read fails late", "-elf many.elf", 1, "read_error", kLastRead, "many.elf"},
      {"sections, read fails", "-sections many.elf", 1, "read_error", 3, "many.elf"},
      {"sections, read fails late", "-sections many.elf", 1, "read_error", kLastRead, "many.elf"},
  };
  const bool can_trace = CanTrace();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.failing_read > 0 && !can_trace) continue;
    const auto run = [&](const std::string& words) {
      const std::string command = "$S " + words;
      const int when = c.failing_read == kLastRead ? ReadsOf(c.faulted, command) : c.failing_read;
      return Script(c.failing_read > 0 ? FailingReads(c.faulted, when, command) : command);
    };
    const ShellResult console = run(c.words);
    const ShellResult in_json = run("-json " + c.words);
    EXPECT_EQ(console.status, c.status) << console.err;
    EXPECT_EQ(in_json.status, c.status) << in_json.err;
    EXPECT_EQ(in_json.err, "");
    json document;
    ASSERT_NO_THROW(document = OneDocument(in_json.out)) << in_json.out.substr(0, 400);
    ASSERT_TRUE(document.is_object());
    if (c.error == nullptr) {
      EXPECT_FALSE(document.contains("error") && document["error"].is_object());
      continue;
    }
    ASSERT_TRUE(document.contains("error"));
    EXPECT_EQ(document["error"]["code"], c.error);
    EXPECT_TRUE(document["error"]["message"].is_string());
    if (c.failing_read > 0) {
      // The system's reason reaches the message.
      EXPECT_NE(document["error"]["message"].get<std::string>().find("Input/output error"),
                std::string::npos);
    }
  }
}

// A read that fails after the document has gone out in part: that document
// is closed and ends with the error; what came before is what a clean run
// gives. On the console the blocks printed before the failure are those of
// a clean run, and the error line follows them.
TEST_F(CommandTableTest, ALateFailureEndsTheDocumentItCut) {
  if (!CanTrace()) GTEST_SKIP() << "ptrace is not permitted here: strace cannot inject faults";
  for (const std::string words : {"-elf many.elf", "-sections many.elf"}) {
    SCOPED_TRACE(words);
    const std::string command = "$S -json " + words;
    const json clean = OneDocument(Script(command).out);
    const ShellResult r = Script(FailingReads("many.elf", ReadsOf("many.elf", command), command));
    const json cut = OneDocument(r.out);
    ASSERT_TRUE(cut.contains("sections"));
    const json& sections = cut["sections"];
    ASSERT_GT(sections.size(), 100u);
    ASSERT_LE(sections.size(), clean["sections"].size());
    for (std::size_t i = 0; i + 1 < sections.size(); ++i) EXPECT_EQ(sections[i], clean["sections"][i]);
    EXPECT_EQ(cut["error"]["code"], "read_error");
    EXPECT_EQ(cut["error"]["path"], "many.elf");
    // The sections array closed, then the error as the top object's last member.
    EXPECT_NE(r.out.find("],\"error\":{\"code\":\"read_error\""), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("\"path\":\"many.elf\"}}\n"));

    const std::string console_command = "$S " + words;
    const std::string whole = Script(console_command).out;
    const ShellResult failed =
        Script(FailingReads("many.elf", ReadsOf("many.elf", console_command), console_command));
    EXPECT_EQ(failed.status, 1);
    // (each command keeps its own form of the line)
    EXPECT_TRUE(failed.err.ends_with("File many.elf could not be opened.\n")) << failed.err;
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
    // Everything before the last block printed is what the clean run printed.
    const std::size_t last_block = failed.out.rfind("\n      [");
    ASSERT_NE(last_block, std::string::npos);
    ASSERT_GT(last_block, 100000u);
    EXPECT_EQ(whole.substr(0, last_block), failed.out.substr(0, last_block));
  }
}

// gzip, 3 MB of varied bytes, xz, 3 MB more; reads fail from the 20th on
// (5 MB in), after both streams ended: both are in the -streams document,
// as a clean run lists them, and the error is its last member, whether or
// not any of the document had gone out, with the finder on its own thread
// or not; the console lists them too.
TEST_F(CommandTableTest, StreamsThatEndedBeforeAFailedReadAreListed) {
  if (!CanTrace()) GTEST_SKIP() << "ptrace is not permitted here: strace cannot inject faults";
  ASSERT_EQ(Script("seq 1 200000 | gzip -c -n > s.gz && seq 1 300000 | xz -c > s.xz && "
                   "head -c 3000000 big.bin > r && cat s.gz r s.xz r > four.bin")
                .status,
            0);
  const json clean = OneDocument(Script("$S -json -f four.bin -streams").out);
  ASSERT_EQ(clean["streams"].size(), 2u);
  EXPECT_EQ(clean["streams"][0]["codec"], "gzip");
  EXPECT_EQ(clean["streams"][1]["codec"], "xz");
  for (const char* thread : {"1", "0"}) {
    SCOPED_TRACE(std::string("SKORVAN_FINDER_THREAD=") + thread);
    const std::string env = std::string("SKORVAN_FINDER_THREAD=") + thread + " ";
    const ShellResult r = Script(env + FailingReads("four.bin", 20, "$S -json -f four.bin -streams"));
    EXPECT_EQ(r.status, 1);
    const json cut = OneDocument(r.out);
    EXPECT_EQ(cut["path"], "four.bin");
    EXPECT_EQ(cut["streams"], clean["streams"]);
    EXPECT_EQ(cut["error"]["code"], "read_error");
    EXPECT_TRUE(r.out.ends_with("\"path\":\"four.bin\"}}\n"));
    EXPECT_EQ(cut.size(), 4u);  // path, headerless_search, streams, error

    const ShellResult console = Script(env + FailingReads("four.bin", 20, "$S -f four.bin -streams"));
    EXPECT_EQ(console.status, 1);
    for (const json& stream : clean["streams"]) {
      std::string codec = stream["codec"].get<std::string>();
      codec.resize(7, ' ');
      EXPECT_NE(console.out.find(" " + codec + " verified "), std::string::npos) << console.out;
    }
  }
}

// The map's document after a late failed read: the blocks read, then the
// regions closed before it (zeros after each stream close them), the
// streams' own among them, then the error; as a clean run gives them.
TEST_F(CommandTableTest, MapRegionsClosedBeforeAFailedReadAreInItsDocument) {
  if (!CanTrace()) GTEST_SKIP() << "ptrace is not permitted here: strace cannot inject faults";
  ASSERT_EQ(Script("seq 1 200000 | gzip -c -n > m.gz && seq 1 300000 | xz -c > m.xz && "
                   "head -c 1000000 /dev/zero > z && head -c 3000000 big.bin > r && "
                   "cat m.gz z m.xz z r > five.bin")
                .status,
            0);
  const std::string command = "$S -json -f five.bin -map 64K";
  const json clean = OneDocument(Script(command).out);
  const auto codec_regions = [](const json& regions) {
    std::vector<std::string> found;
    for (const json& r : regions) {
      if (!r["codec"].is_null()) found.push_back(r["codec"].get<std::string>() + " " + r["start"].dump());
    }
    return found;
  };
  ASSERT_EQ(codec_regions(clean["regions"]).size(), 2u);
  // Read 17 would bring the bytes from 4 MiB on, well after the xz stream.
  const ShellResult r = Script(FailingReads("five.bin", 17, command));
  EXPECT_EQ(r.status, 1);
  const json cut = OneDocument(r.out);
  ASSERT_TRUE(cut.contains("blocks") && cut.contains("regions"));
  EXPECT_EQ(cut["error"]["code"], "read_error");
  ASSERT_GT(cut["blocks"].size(), 30u);
  for (std::size_t i = 0; i < cut["blocks"].size(); ++i) EXPECT_EQ(cut["blocks"][i], clean["blocks"][i]);
  ASSERT_GT(cut["regions"].size(), 2u);
  for (std::size_t i = 0; i < cut["regions"].size(); ++i) EXPECT_EQ(cut["regions"][i], clean["regions"][i]);
  EXPECT_EQ(codec_regions(cut["regions"]), codec_regions(clean["regions"]));
  EXPECT_TRUE(r.out.ends_with("\"path\":\"five.bin\"}}\n"));
}

// Feeds `first` bytes into the FIFO the run reads, sends it `signals` (a
// moment apart), then `then` bytes more (none: the pipe stays open and
// silent until the run has ended).
testing::RunResult SignalledRun(const fs::path& dir, std::vector<std::string> args,
                                std::vector<int> signals, std::size_t first, std::size_t then) {
  const fs::path fifo = dir / "in.fifo";
  fs::remove(fifo);
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::RunOptions run;
  run.dir = dir;
  run.args = std::move(args);
  run.timeout_seconds = 60;
  run.while_running = [&](pid_t pid) {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
    const auto feed = [fd](std::size_t length) {
      const std::string bytes = test_support::MixedBytes(length);
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) return;  // the run has ended
        at += static_cast<std::size_t>(n);
      }
    };
    feed(first);
    for (const int signal : signals) {
      ::usleep(300000);
      ::kill(pid, signal);
    }
    feed(then);
    if (then == 0) {
      // Silent until the run has ended: it must not wait for more bytes.
      for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG | WNOWAIT) == 0; ++i) {
        ::usleep(50000);
      }
    }
    ::close(fd);
    std::signal(SIGPIPE, old_pipe);
  };
  return testing::RunProgram(SKORVAN_BINARY, run);
}

// SIGINT or SIGTERM while a JSON run reads: it stops at the next block and
// closes its document with the error member, status 128 + the signal; a
// second signal ends a run that waits on a silent pipe at once.
TEST_F(CommandTableTest, ASignalEndsAJsonRunWithItsDocumentClosed) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-json", "-f", "in.fifo", "-streams"},
        std::vector<std::string>{"-json", "-f", "in.fifo", "-map", "64"}}) {
    for (const int signal : {SIGINT, SIGTERM}) {
      const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
      SCOPED_TRACE(words[3] + " " + name);
      const testing::RunResult once = SignalledRun(dir_, words, {signal}, 3000000, 3000000);
      EXPECT_EQ(once.status, 128 + signal);
      EXPECT_EQ(once.err, "");
      const json doc = OneDocument(once.out);
      ASSERT_TRUE(doc.contains("error")) << once.out.substr(0, 300);
      EXPECT_EQ(doc["error"]["code"], "interrupted");
      EXPECT_EQ(doc["error"]["message"], "stopped by " + name + ".");
      // Silent after the first signal: the second one ends the run.
      const testing::RunResult twice = SignalledRun(dir_, words, {signal, signal}, 1000000, 0);
      EXPECT_EQ(twice.status, 128 + signal);
    }
  }
}

TEST_F(CommandTableTest, HelpListsEveryCommandOfTheTable) {
  const ShellResult help = Script("$S --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: skorvan", 0), 0u) << "no banner before the help";
  // The summary above the list names every command by its word.
  const std::string summary = help.out.substr(0, help.out.find("\nCommands:\n"));
  for (const CommandEntry* entry : CommandTable()) {
    EXPECT_NE(help.out.find("\n  " + std::string(entry->synopsis) + "\n"), std::string::npos)
        << entry->synopsis;
    if (entry == &HelpEntry()) continue;
    const std::string word = entry->word.empty() ? "-f" : std::string(entry->word);
    EXPECT_NE(summary.find("(" + word + ")"), std::string::npos) << word << " not in\n" << summary;
  }
  const ShellResult version = Script("$S --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "skorvan " SKORVAN_VERSION "\n");
}

// The figures of a section do not depend on the command that measures it.
TEST_F(CommandTableTest, ElfSectionsScanAgreeOnTheFiguresTheyShare) {
  const std::string elf = "/bin/ls";
  const json by_elf = OneDocument(Script("$S -json -elf " + elf).out);
  const json by_sections = OneDocument(Script("$S -json -sections " + elf).out);
  const json record = OneDocument(Script("$S -scan -jobs 1 " + elf).out);
  ASSERT_EQ(by_sections["format"], "elf");
  EXPECT_EQ(record["sections"], by_sections["sections"]);
  const char* const kShared[] = {"entropy", "entropy_percent", "redundancy_percent", "counts_mean",
                                 "counts_stddev", "chi_square", "chi_square_p", "byte_mean",
                                 "class"};
  std::size_t compared = 0;
  for (const json& section : by_elf["sections"]) {
    // -elf takes the entropy over the recorded size; -sections over the bytes
    // held: the same where the file holds every byte.
    if (section["bytes_in_file"] != section["size"] || section["size"] == 0) continue;
    for (const json& other : by_sections["sections"]) {
      if (other["index"] != section["index"]) continue;
      EXPECT_EQ(other["offset"], section["offset"]);
      EXPECT_EQ(other["size"], section["size"]);
      for (const char* key : kShared) {
        if (section[key].is_number()) {
          EXPECT_NEAR(other[key].get<double>(), section[key].get<double>(),
                      1e-12 * (1 + std::abs(section[key].get<double>())))
              << section["name"] << " " << key;
        } else {
          EXPECT_EQ(other[key], section[key]) << section["name"] << " " << key;
        }
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 10u);
}

}  // namespace
}  // namespace skorvan
