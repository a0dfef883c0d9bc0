// SPDX-License-Identifier: Apache-2.0
// Hostile inputs that the golden files cannot express: names longer than
// the system allows, a file cut short while it is being read, streams given
// to every command, and inputs that every command must leave as they were.
// Each runs the built program; see also tests/golden/4NN-*.test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/output_shape.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"

namespace skorvan::testing {
namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::WriteBytes;

// Status of a run ended by the runner's alarm: it hung.
constexpr int kHung = 128 + SIGALRM;

// Bytes that differ from place to place, so that digests of different
// lengths and counts of different ranges all differ.
std::string Varied(std::size_t length) {
  std::string bytes(length, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 11);
  }
  return bytes;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class HostileInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::MakeScratchDir("hostile");
  }
  void TearDown() override { fs::remove_all(dir_); }

  RunResult Run(std::vector<std::string> args, RunOptions options = {}) {
    options.dir = dir_;
    options.args = std::move(args);
    return RunProgram(SKORVAN_BINARY, options);
  }

  // The run ended in a documented outcome for its words.
  static void ExpectDocumented(const std::vector<std::string>& args, const RunResult& r) {
    std::vector<std::string> words{"skorvan"};
    words.insert(words.end(), args.begin(), args.end());
    EXPECT_EQ(CheckRunOutcome(words, r.status, r.out, r.err), "")
        << "words: " << ::testing::PrintToString(args) << "\nstdout:\n"
        << r.out << "\nstderr:\n"
        << r.err;
  }

  fs::path dir_;
};

// Every command, given one input name, in its console and JSON forms.
std::vector<std::vector<std::string>> EveryCommand(const std::string& name) {
  std::vector<std::vector<std::string>> commands = {{"-f", name},
                                                    {"-f", name, "-range", "0", "2"},
                                                    {"-f", name, "-graph", "1", "1"},
                                                    {"-f", name, "-graph", "0", "7"},
                                                    {"-f", name, "-map", "64"},
                                                    {"-f", name, "-map"},
                                                    // BLOCK in as many digits as one likes
                                                    {"-f", name, "-map", "0000000000064"},
                                                    {"-f", name, "-streams"},
                                                    {"-elf", name},
                                                    {"-sections", name}};
  for (std::size_t i = 0, n = commands.size(); i < n; ++i) {
    commands.push_back(commands[i]);
    commands.back().insert(commands.back().begin(), "-json");
  }
  return commands;
}

TEST_F(HostileInputTest, NamesTooLongToOpenAreInputsThatCannotBeOpened) {
  const std::string long_name(4000, 'n');  // far beyond NAME_MAX
  std::string long_path;                   // beyond PATH_MAX, made of short names
  while (long_path.size() <= PATH_MAX) long_path += std::string(200, 'd') + "/";
  long_path += "x.bin";
  for (const std::string& name : {long_name, long_path}) {
    for (const auto& args : {std::vector<std::string>{"-f", name},
                             std::vector<std::string>{"-f", name, "-range", "0", "1"}}) {
      const RunResult r = Run(args);
      EXPECT_EQ(r.out, std::string(kBanner) + std::string(kSeparator));
      EXPECT_EQ(r.err, "      - File " + name + " could not be opened.\n");
      EXPECT_EQ(r.status, 1);
    }
    for (const auto& args : EveryCommand(name)) ExpectDocumented(args, Run(args));
  }
}

TEST_F(HostileInputTest, LongPathWithinTheLimitIsReadLikeAnyOther) {
  WriteBytes(dir_ / "short.bin", "aab");
  std::string path;
  while (dir_.string().size() + path.size() + 251 + 20 < PATH_MAX)
    path += std::string(250, 'd') + "/";
  fs::create_directories(dir_ / path);
  path += "file.bin";
  WriteBytes(dir_ / path, "aab");
  ASSERT_GT(path.size(), 3500u);
  const std::vector<std::string> kCommands[] = {{"-f"}, {"-f", "-range", "1", "3"}};
  for (const auto& command : kCommands) {
    std::vector<std::string> short_args = command, long_args = command;
    short_args.insert(short_args.begin() + 1, "short.bin");
    long_args.insert(long_args.begin() + 1, path);
    const RunResult expected = Run(short_args);
    const RunResult r = Run(long_args);
    EXPECT_EQ(r.out, Replace(expected.out, "short.bin", path));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// The program reads in blocks with pread. The file is cut short while it is
// read: the run must neither crash (no SIGBUS, as a mapped file would give)
// nor mix figures. The whole-file report covers exactly the bytes it read,
// so it must equal the report on a file that holds just those bytes; a range
// whose bytes could not all be read is an invalid range, never a figure
// taken over bytes that were not read.
TEST_F(HostileInputTest, FileCutShortWhileBeingRead) {
  constexpr off_t kData = off_t{4} << 20;  // varied bytes, then zeros
  constexpr off_t kFull = off_t{1} << 30;  // sparse up to here
  constexpr off_t kCutAfter = off_t{64} << 20;
  constexpr off_t kCutTo = off_t{2} << 20;
  const fs::path file = dir_ / "big.bin";
  const std::string data = Varied(static_cast<std::size_t>(kData));
  auto make = [&](off_t size) {
    WriteBytes(file, data);
    ASSERT_EQ(::truncate(file.c_str(), size), 0);
  };

  for (const auto& args :
       {std::vector<std::string>{"-f", "big.bin"},
        std::vector<std::string>{"-f", "big.bin", "-range", "0", "1073741824"}}) {
    make(kFull);
    bool cut = false;
    RunOptions options;
    options.while_running = [&](pid_t pid) {
      // Wait until the program has read kCutAfter bytes, then cut the file.
      const std::string io = "/proc/" + std::to_string(pid) + "/io";
      for (int polls = 0; polls < 60000 && !cut; ++polls) {
        std::ifstream in(io);
        std::string key;
        long long value = 0;
        bool alive = false;
        while (in >> key >> value) {
          alive = true;
          if (key == "rchar:" && value > kCutAfter) cut = ::truncate(file.c_str(), kCutTo) == 0;
        }
        if (!alive) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    const RunResult r = Run(args, options);
    ASSERT_TRUE(cut) << "the file was not cut while it was being read";
    EXPECT_EQ(r.err, "");
    ExpectDocumented(args, r);
    if (args.size() > 2) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find("\t\t\t\tInvalid Range.\n"), std::string::npos) << r.out;
    } else {
      ASSERT_EQ(r.status, 0) << r.err;
      // The size the report claims: it read at least up to the cut and
      // stopped before the file's former end.
      const std::size_t at = r.out.find("      - Size      : ");
      ASSERT_NE(at, std::string::npos);
      const long long size = std::stoll(r.out.substr(at + 20));
      EXPECT_GE(size, kCutAfter);
      EXPECT_LT(size, kFull);
      make(static_cast<off_t>(size));
      EXPECT_EQ(r.out, Run(args).out) << "the report differs from one on the bytes it read";
    }
  }
}

TEST_F(HostileInputTest, EveryCommandLeavesItsInputAsItWas) {
  WriteBytes(dir_ / "data.bin", Varied(70000));
  fs::copy_file(SKORVAN_BINARY, dir_ / "program");  // an ELF file
  for (const std::string name : {"data.bin", "program"}) {
    const fs::path path = dir_ / name;
    const timespec past[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
    const std::string bytes = ReadBytes(path);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    for (const auto& args : EveryCommand(name)) {
      ExpectDocumented(args, Run(args));
      struct stat after {};
      ASSERT_EQ(::stat(path.c_str(), &after), 0);
      EXPECT_EQ(ReadBytes(path), bytes)
          << name << " changed by " << ::testing::PrintToString(args);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << name;
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << name;
      EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec) << name;
      EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << name;
      EXPECT_EQ(after.st_ino, before.st_ino) << name;
    }
  }
}

// A FIFO whose writer writes once, and /dev/stdin fed by a pipe: every
// command ends, in a documented outcome. (No graph page for /dev/stdin: it
// would be written beside it, in /dev.)
TEST_F(HostileInputTest, EveryCommandEndsOnStreams) {
  WriteBytes(dir_ / "aab.bin", "aab");
  const fs::path fifo = dir_ / "pipe.fifo";
  for (const auto& args : EveryCommand("pipe.fifo")) {
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd >= 0 && ::write(fd, "aab", 3) == 3) ::close(fd);
      _exit(0);
    }
    RunOptions options;
    options.timeout_seconds = 60;
    const RunResult r = Run(args, options);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    EXPECT_NE(r.status, kHung) << ::testing::PrintToString(args) << " hangs on a FIFO";
    ExpectDocumented(args, r);
  }
  for (const auto& args : EveryCommand("/dev/stdin")) {
    if (args.size() > 2 && args[2] == "-graph") continue;
    RunOptions options;
    options.timeout_seconds = 60;
    options.stdin_path = (dir_ / "aab.bin").string();
    const RunResult r = Run(args, options);
    EXPECT_NE(r.status, kHung) << ::testing::PrintToString(args) << " hangs on a pipe";
    ExpectDocumented(args, r);
  }
}

}  // namespace
}  // namespace skorvan::testing
