// SPDX-License-Identifier: Apache-2.0
// End-to-end runs of the built program in the ways a run can go wrong
// outside the input's bytes: output that cannot be written, a reader that
// goes away, reads that fail or come up short, too few file descriptors,
// too little memory. Each run is a small bash script, so that the shell
// sets up what the program meets (redirections, traps, ulimit) exactly as
// a user's shell would; strace's fault injection makes reads fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace skorvan {
namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::WriteBytes;

using test_support::ShellResult;

class ReliabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::MakeScratchDir("reliability");
    std::string data;
    for (unsigned i = 0; i < 300000; ++i) data += static_cast<char>((i * 7919u) % 251u);
    WriteBytes(dir_ / "data.bin", data);
    // 300 sections with names, overlapping one another.
    Script("perl '" SKORVAN_SOURCE_DIR "/bench/make-sections-elf.pl' 300 many.elf");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `script` with bash in the scratch folder; $S is the program.
  ShellResult Script(const std::string& script) const {
    // Descriptors that the test runner left open are closed first, so that
    // a descriptor limit counts the program's own (bash reads the script
    // through 255).
    return test_support::RunScript(
        dir_, "S='" SKORVAN_BINARY "'\n"
              "for fd in /proc/$$/fd/*; do n=${fd##*/}; "
              "[ \"$n\" -gt 2 ] && [ \"$n\" -ne 255 ] && eval \"exec $n>&-\"; done\n" +
                  script + "\n");
  }

  // What the program prints for `args` when nothing goes wrong.
  std::string Clean(const std::string& args) const {
    const ShellResult r = Script("$S " + args);
    EXPECT_EQ(r.err, "") << args;
    return r.out;
  }

  // strace with fault injection needs ptrace; where it is not permitted the
  // tests that use it are skipped, and say so.
  bool CanTrace() const { return Script("strace -o /dev/null true").status == 0; }

  // A script line that runs `command` under strace, making the system calls
  // `calls` on `path` fail as `fault` says (strace's -e inject=CALLS:FAULT);
  // `threads`: in every thread of the program, not only its first.
  static std::string Faulting(const std::string& path, const std::string& calls,
                              const std::string& fault, const std::string& command,
                              bool threads = false) {
    return std::string("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace ") +
           (threads ? "-f " : "") + "-qq -o /dev/null -P '" + path + "' -e trace=" + calls +
           " -e inject=" + calls + ":" + fault + " " + command;
  }

  fs::path dir_;
};

const std::vector<std::string> kEveryCommand = {
    "",       "-h", "word", "-f data.bin", "-f data.bin -range 0 1000", "-f data.bin -graph 1 1",
    "-elf many.elf", "-f missing.bin"};

// A full device and a closed standard output: the first write fails, the
// reason is said once on standard error, the status is 1, and no page is
// left behind by a run that could not say it wrote one.
TEST_F(ReliabilityTest, OutputThatCannotBeWrittenEndsTheRunWithStatusOne) {
  const struct {
    const char* redirect;
    const char* message;
  } kSinks[] = {
      {">/dev/full", "write error: No space left on device\n"},
      {">&-", "write error: Bad file descriptor\n"},
  };
  for (const auto& sink : kSinks) {
    for (const std::string& args : kEveryCommand) {
      SCOPED_TRACE(std::string(sink.redirect) + " " + args);
      const ShellResult r = Script("$S " + args + " " + sink.redirect);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, sink.message);
      EXPECT_FALSE(fs::exists(dir_ / "data.bin.htm"));
    }
  }
}

// A write that fails part-way through (a file size limit, as on a full
// disk): what was printed is a true beginning of the output, then nothing.
TEST_F(ReliabilityTest, OutputStopsAtTheFirstFailedWrite) {
  const std::string clean = Clean("-elf many.elf");
  ASSERT_GT(clean.size(), 20000u);
  const ShellResult r = Script("trap '' XFSZ; ulimit -f 16; $S -elf many.elf >out.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "write error: File too large\n");
  const std::string out = ReadBytes(dir_ / "out.txt");
  EXPECT_EQ(out.size(), 16u * 1024);
  EXPECT_EQ(out, clean.substr(0, out.size()));
}

// A reader that goes away: with SIGPIPE ignored the run stops reading and
// says why; with SIGPIPE at its default it ends by the signal. /dev/zero has
// no end, so a run that went on reading would never end (the timeout says
// so with 124).
TEST_F(ReliabilityTest, AReaderThatGoesAwayStopsTheRun) {
  for (const char* args : {"-f /dev/zero", "-f /dev/zero -graph 1 1"}) {
    SCOPED_TRACE(args);
    ShellResult r = Script(std::string("trap '' PIPE; timeout 60 $S ") + args +
                           " | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "write error: Broken pipe\n");
    r = Script(std::string("timeout 60 $S ") + args +
               " | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_EQ(r.err, "");
  }
}

// Standard output a non-blocking pipe read slowly: writes come up short or
// would block; every byte still arrives, in order.
TEST_F(ReliabilityTest, ANonBlockingPipeGetsEveryByte) {
  Script("perl '" SKORVAN_SOURCE_DIR "/bench/make-sections-elf.pl' 3000 big.elf");
  const std::string clean = Clean("-elf big.elf");
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC), 0);
  const std::string path = (dir_ / "big.elf").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::execl(SKORVAN_BINARY, "skorvan", "-elf", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buffer[3000];
  for (;;) {
    pollfd wait{pipe_fds[0], POLLIN, 0};
    ::poll(&wait, 1, 1000);
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n == 0) break;
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(got == clean) << got.size() << " of " << clean.size() << " bytes";
}

// Every read of the ELF path fails in turn (EIO from strace): each run is
// the unreadable-input failure, prints no block that it did not finish, and
// prints none at all while it reads the headers and the name table.
TEST_F(ReliabilityTest, ElfReadErrorsAreUnreadableInputs) {
  if (!CanTrace()) GTEST_SKIP() << "ptrace is not permitted here: strace cannot inject faults";
  Script("perl '" SKORVAN_SOURCE_DIR "/bench/make-sections-elf.pl' 12 few.elf");
  const std::string file = (dir_ / "few.elf").string();
  const std::string clean = Clean("-elf '" + file + "'");
  const std::string banner = Clean("word");
  int failed = 0;
  for (int when = 1; when < 2000; ++when) {
    SCOPED_TRACE("read " + std::to_string(when));
    const std::string fault = "error=EIO:when=" + std::to_string(when);
    const ShellResult r = Script(Faulting(file, "pread64,read", fault, "$S -elf '" + file + "'"));
    if (r.status == 0) {
      EXPECT_EQ(r.out, clean);  // past the last read: nothing failed
      break;
    }
    ++failed;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "File " + file + " could not be opened.\n");
    EXPECT_EQ(r.out, clean.substr(0, r.out.size()));
    // The magic, the ELF header, the header table and the name table.
    if (when <= 4) {
      EXPECT_EQ(r.out, banner);
    }
  }
  // The magic, the header, the header table, the names, and the sections'
  // bytes (small sections are read a window of the file at a time).
  EXPECT_GE(failed, 5);
}

// A long file is read ahead on a second thread; a read that fails there
// (EIO from strace, which follows the thread) fails the command just as it
// would have failed in place: the unreadable-input line, status 1, and only
// output that a clean run prints too. Reads 1, 2, one in the middle, the
// last block's and the one that finds the end. What was printed before the
// failure is what a clean run prints first, and the closing rule follows.
TEST_F(ReliabilityTest, ReadErrorsAheadOfTheCommandFailItInPlace) {
  if (!CanTrace()) GTEST_SKIP() << "ptrace is not permitted here: strace cannot inject faults";
  const std::string data = test_support::MixedBytes(9000000);
  WriteBytes(dir_ / "long.bin", data);
  const std::string file = (dir_ / "long.bin").string();
  const std::string tail = "\n\t    [----------------------------------------------------]\n";
  // 9,000,000 bytes are 35 blocks of 256 KiB, the last one short.
  for (const std::string args : {"-f long.bin", "-f long.bin -map 1K"}) {
    const std::string clean = Clean(args);
    for (const int when : {1, 2, 17, 35, 36}) {
      SCOPED_TRACE(args + ", read " + std::to_string(when));
      const std::string fault = "error=EIO:when=" + std::to_string(when);
      const ShellResult r =
          Script(Faulting(file, "pread64", fault, "$S " + args, /*threads=*/true));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "      - File long.bin could not be opened.\n");
      ASSERT_GE(r.out.size(), tail.size());
      const std::string before = r.out.substr(0, r.out.size() - tail.size());
      EXPECT_EQ(r.out.substr(before.size()), tail);
      EXPECT_EQ(before, clean.substr(0, before.size()));
      EXPECT_GT(before.size(), Clean("word").size() / 2);  // the banner at least
    }
  }
}

// The map writes its region lines in batches when its output is not a
// terminal. A read that fails late still gives every region line closed
// before it, then the error, then the closing rule, in that order when
// both streams go to one file. Pieces of 32 KiB of zeros and of random
// bytes, by turns, make 275 regions (about 20 KiB of lines).
TEST_F(ReliabilityTest, HeldRegionLinesComeOutBeforeALateReadError) {
  if (!CanTrace()) GTEST_SKIP() << "ptrace is not permitted here: strace cannot inject faults";
  std::string data(9000000, '\0');
  std::uint32_t x = 11;
  for (std::size_t i = 0; i < data.size(); ++i) {
    x = x * 1664525 + 1013904223;
    if ((i >> 15) % 2 == 1) data[i] = static_cast<char>(x >> 24);
  }
  WriteBytes(dir_ / "pieces.bin", data);
  const std::string file = (dir_ / "pieces.bin").string();
  const std::string clean = Clean("-f pieces.bin -map 1K");
  const std::string error = "      - File pieces.bin could not be opened.\n";
  const std::string tail = "\n\t    [----------------------------------------------------]\n";
  // Read 35 would bring the bytes from 0x880000: the regions up to 0x878000
  // are closed by then.
  const ShellResult r = Script(Faulting(file, "pread64", "error=EIO:when=35",
                                        "$S -f pieces.bin -map 1K 2>&1", /*threads=*/true));
  EXPECT_EQ(r.status, 1);
  const std::size_t at = clean.find("    0x878000 ");
  ASSERT_NE(at, std::string::npos);
  const std::size_t kept = clean.find('\n', at) + 1;
  ASSERT_GT(kept, std::size_t{16384});  // more than one batch
  ASSERT_GE(r.out.size(), kept + error.size() + tail.size());
  EXPECT_EQ(r.out.substr(0, kept), clean.substr(0, kept));
  const std::size_t error_at = r.out.size() - error.size() - tail.size();
  EXPECT_EQ(r.out.substr(0, error_at), clean.substr(0, error_at));
  EXPECT_EQ(r.out.substr(error_at), error + tail);
}

// A read that ends early inside a range: the range is invalid, never
// measured over bytes it did not read.
TEST_F(ReliabilityTest, ARangeThatComesUpShortIsInvalid) {
  if (!CanTrace()) GTEST_SKIP() << "ptrace is not permitted here: strace cannot inject faults";
  const std::string file = (dir_ / "data.bin").string();
  for (const char* when : {"1", "2"}) {
    SCOPED_TRACE(when);
    const ShellResult r = Script(Faulting(file, "pread64", std::string("retval=0:when=") + when,
                                          "$S -f '" + file + "' -range 0 300000"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Clean("word") + "\n\t\t\t\tInvalid Range.\n\n"
                     "\t    [----------------------------------------------------]\n");
  }
}

// Too few file descriptors: one free descriptor is enough for every
// command, -elf included (ulimit -n 4: 0, 1 and 2 are taken); with none left
// to open the input (EMFILE from strace, as the dynamic loader itself needs
// one to start the program) the input is unreadable.
TEST_F(ReliabilityTest, TooFewFileDescriptors) {
  for (const std::string args :
       {"-elf many.elf", "-f data.bin", "-f data.bin -range 5 900", "-f data.bin -graph 0 2"}) {
#ifdef SKORVAN_SANITIZED
    // The sanitizers' runtime wants descriptors of its own (UBSan's type
    // checks report a false vptr error when it finds none), so leave it a
    // few; the Release suite runs this with one free descriptor.
    const ShellResult r = Script("ulimit -n 8; $S " + args);
#else
    const ShellResult r = Script("ulimit -n 4; $S " + args);
#endif
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out, Clean(args)) << args;
  }
  if (!CanTrace()) GTEST_SKIP() << "ptrace is not permitted here: strace cannot inject faults";
  const struct {
    std::string file, args, message;
  } kCases[] = {
      {"many.elf", "-elf", "File %s could not be opened.\n"},
      {"data.bin", "-f", "      - File %s could not be opened.\n"},
  };
  for (const auto& c : kCases) {
    const std::string path = (dir_ / c.file).string();
    const ShellResult r =
        Script(Faulting(path, "openat", "error=EMFILE", "$S " + c.args + " '" + path + "'"));
    std::string message = c.message;
    message.replace(message.find("%s"), 2, path);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out.substr(0, Clean("word").size()), Clean("word"));
  }
}

// Under a memory limit each run either succeeds in full, or ends with one
// line and status 1, or never starts (the loader cannot map the libraries):
// it never aborts.
TEST_F(ReliabilityTest, TooLittleMemoryEndsWithOneLine) {
#ifdef SKORVAN_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any ulimit -v allows";
#else
  Script("perl '" SKORVAN_SOURCE_DIR "/bench/make-sections-elf.pl' 100000 huge.elf");
  // Long enough to be read ahead on a second thread, whose stack and ring
  // must fit under the limit too or be done without.
  WriteBytes(dir_ / "long.bin", std::string(9000000, 'x') + ReadBytes(dir_ / "data.bin"));
  int out_of_memory = 0;
  const struct {
    std::string args;
    int from_kib, to_kib, step_kib;
  } kRuns[] = {{"-f data.bin", 4000, 12000, 500},
               {"-elf huge.elf", 4000, 12000, 500},
               {"-f long.bin -map 1K", 8000, 32000, 2000}};
  for (const auto& run : kRuns) {
    const std::string& args = run.args;
    const std::string clean = Clean(args);
    for (int kib = run.from_kib; kib <= run.to_kib; kib += run.step_kib) {
      SCOPED_TRACE(args + " under " + std::to_string(kib) + " KiB");
      const ShellResult r = Script("ulimit -v " + std::to_string(kib) + "; $S " + args);
      if (r.status == 127) {
        EXPECT_NE(r.err.find("error while loading shared libraries"), std::string::npos) << r.err;
      } else if (r.status == 1) {
        EXPECT_EQ(r.err, "memory error: Cannot allocate memory\n");
        EXPECT_EQ(r.out, clean.substr(0, r.out.size()));
        ++out_of_memory;
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, clean);
      }
    }
  }
  EXPECT_GT(out_of_memory, 0);
#endif
}

}  // namespace
}  // namespace skorvan
