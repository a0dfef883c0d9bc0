// SPDX-License-Identifier: Apache-2.0
// End-to-end golden tests: run the built program over a table of cases and
// compare standard output, standard error and the exit status byte for byte.
//
// Each case is one file tests/golden/NNN-name.test:
//
//   args: -f "name with spaces.bin"     words after the program name
//   argv0: skorvan                      optional; word 0 (default "skorvan")
//   stdin: aab.bin                      optional; fixture piped to stdin
//   fifo: pipe.fifo aab.bin             optional; a FIFO of that name, fed the
//                                       fixture's bytes once by a writer
//   status: 0
//   --- stdout
//   ...exact standard output...
//   --- stderr
//   ...exact standard error...
//
// Words are split on spaces; double quotes group a word, and inside them \"
// and \\ stand for " and \. \xHH anywhere stands for a byte. The program runs
// in a scratch folder that holds the fixtures named in the words, so
// relative file names print the same on every machine.
//
// Every fixture that a case names must be unchanged after the run: the same
// bytes, size, inode, modification and change times. A run that takes more
// than five minutes is ended and fails.
//
// SKORVAN_UPDATE_GOLDEN=1 rewrites the expected sections from the actual
// output (review the diff before committing it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/program_runner.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using skorvan::test_support::ReadBytes;
using skorvan::test_support::WriteBytes;

// Makes a sparse file of `size` zero bytes without writing them.
void MakeSparse(const fs::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// A symbolic link to the fixture `target`, which is made first.
void MakeSymlink(const std::string& target, const fs::path& link);

std::string Repeat(const std::string& unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

std::string Sequence(int first, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>((first + i) & 0xFF);
  return out;
}

// Fixtures by name. Every case's words are checked against this table.
const std::map<std::string, std::function<void(const fs::path&)>>& Fixtures() {
  static const auto* table = new std::map<std::string, std::function<void(const fs::path&)>>{
      {"empty.bin", [](const fs::path& p) { WriteBytes(p, ""); }},
      {"abc.txt", [](const fs::path& p) { WriteBytes(p, "abc"); }},
      {"aab.bin", [](const fs::path& p) { WriteBytes(p, "aab"); }},
      {"same.bin", [](const fs::path& p) { WriteBytes(p, std::string(1000, 'A')); }},
      {"all256.bin", [](const fs::path& p) { WriteBytes(p, Sequence(0, 256)); }},
      {"all256x4.bin", [](const fs::path& p) { WriteBytes(p, Repeat(Sequence(0, 256), 4)); }},
      {"seq20.bin", [](const fs::path& p) { WriteBytes(p, Sequence(0, 20)); }},
      {"00ff.bin", [](const fs::path& p) { WriteBytes(p, std::string("\x00\xff", 2)); }},
      {"text.txt",
       [](const fs::path& p) {
         WriteBytes(p, Repeat("The quick brown fox jumps over the lazy dog.\n", 100));
       }},
      {"zeros-1m.bin", [](const fs::path& p) { MakeSparse(p, 1 << 20); }},
      {"zeros-256m.bin", [](const fs::path& p) { MakeSparse(p, 256000000); }},
      {"zeros-5g.bin", [](const fs::path& p) { MakeSparse(p, off_t{5} << 30); }},
      {"name with spaces.bin", [](const fs::path& p) { WriteBytes(p, "aab"); }},
      {"-dash.bin", [](const fs::path& p) { WriteBytes(p, "aab"); }},
      {"adir", [](const fs::path& p) { fs::create_directory(p); }},
      // Spaces, both kinds of quotes, a leading dash, UTF-8 and a byte that
      // is not UTF-8.
      {"-odd \"quoted\" 'name' \xc3\xa9\xff.bin",
       [](const fs::path& p) { WriteBytes(p, "aab"); }},
      {"link-to-aab", [](const fs::path& p) { MakeSymlink("aab.bin", p); }},
      {"dangling-link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
      {"looping-link", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }},
  };
  return *table;
}

void MakeSymlink(const std::string& target, const fs::path& link) {
  const fs::path target_path = link.parent_path() / target;
  if (!fs::exists(fs::symlink_status(target_path))) Fixtures().at(target)(target_path);
  fs::create_symlink(target, link);
}

struct GoldenCase {
  std::string name;
  fs::path file;
  std::string argv0 = "skorvan";
  std::vector<std::string> args;
  std::string stdin_fixture;
  std::string fifo_name, fifo_source;
  int status = 0;
  std::string out;
  std::string err;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 3 < line.size() + 0 && line[i + 1] == 'x' && HexDigit(line[i + 2]) >= 0 &&
        HexDigit(line[i + 3]) >= 0) {
      word += static_cast<char>(HexDigit(line[i + 2]) * 16 + HexDigit(line[i + 3]));
      i += 3;
      in_word = true;
    } else if (quoted && c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (c == ' ' && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

GoldenCase ParseCase(const fs::path& file) {
  GoldenCase c;
  c.name = file.stem().string();
  c.file = file;
  const std::string text = ReadBytes(file);
  const std::string out_mark = "--- stdout\n", err_mark = "--- stderr\n";
  const std::size_t out_at = text.find(out_mark);
  const std::size_t err_at = text.find(err_mark, out_at);
  if (out_at == std::string::npos || err_at == std::string::npos) {
    ADD_FAILURE() << file << ": missing --- stdout / --- stderr";
    return c;
  }
  std::istringstream header(text.substr(0, out_at));
  for (std::string line; std::getline(header, line);) {
    const std::size_t colon = line.find(": ");
    if (line.empty() || line[0] == '#' || colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "args") c.args = SplitWords(value);
    if (key == "argv0") c.argv0 = SplitWords(value).at(0);
    if (key == "stdin") c.stdin_fixture = value;
    if (key == "fifo") {
      const std::vector<std::string> words = SplitWords(value);
      c.fifo_name = words.at(0);
      c.fifo_source = words.at(1);
    }
    if (key == "status") c.status = std::atoi(value.c_str());
  }
  c.out = text.substr(out_at + out_mark.size(), err_at - out_at - out_mark.size());
  c.err = text.substr(err_at + err_mark.size());
  return c;
}

// Test names in ctest's listing.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

std::vector<GoldenCase> AllCases() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(SKORVAN_GOLDEN_DIR)) {
    if (entry.path().extension() == ".test") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<GoldenCase> cases;
  for (const auto& f : files) cases.push_back(ParseCase(f));
  return cases;
}

// A FIFO in the scratch folder whose writer opens it, writes the bytes of a
// fixture once and closes it. The writer is ended with the run, also when
// the program never opened the FIFO.
class FifoFeed {
 public:
  FifoFeed(const fs::path& fifo, const fs::path& source) {
    fs::remove(fifo);
    if (::mkfifo(fifo.c_str(), 0644) != 0) {
      ADD_FAILURE() << "mkfifo " << fifo;
      return;
    }
    const std::string bytes = ReadBytes(source);
    writer_ = ::fork();
    if (writer_ == 0) {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      _exit(0);
    }
  }
  ~FifoFeed() {
    if (writer_ <= 0) return;
    ::kill(writer_, SIGKILL);
    ::waitpid(writer_, nullptr, 0);
  }
  FifoFeed(const FifoFeed&) = delete;
  FifoFeed& operator=(const FifoFeed&) = delete;

 private:
  pid_t writer_ = -1;
};

// What must not change about an input: its bytes (for files of up to
// 1 MiB), type, size, inode, modification and change times.
struct InputState {
  struct stat info {};
  std::optional<std::string> bytes;

  static std::optional<InputState> Of(const fs::path& path) {
    InputState state;
    if (::lstat(path.c_str(), &state.info) != 0) return std::nullopt;
    if (S_ISREG(state.info.st_mode) && state.info.st_size <= (1 << 20))
      state.bytes = ReadBytes(path);
    return state;
  }
  bool operator==(const InputState& other) const {
    return info.st_mode == other.info.st_mode && info.st_size == other.info.st_size &&
           info.st_ino == other.info.st_ino && info.st_mtim.tv_sec == other.info.st_mtim.tv_sec &&
           info.st_mtim.tv_nsec == other.info.st_mtim.tv_nsec &&
           info.st_ctim.tv_sec == other.info.st_ctim.tv_sec &&
           info.st_ctim.tv_nsec == other.info.st_ctim.tv_nsec && bytes == other.bytes;
  }
};

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {
 protected:
  static void SetUpTestSuite() {
    scratch_ = skorvan::test_support::MakeScratchDir("golden");
  }
  static void TearDownTestSuite() { fs::remove_all(scratch_); }

  // Creates, once, every fixture that `word` names.
  static void Provide(const std::string& word) {
    const auto it = Fixtures().find(word);
    if (it != Fixtures().end() && !fs::exists(fs::symlink_status(scratch_ / word))) {
      it->second(scratch_ / word);
    }
  }

  static fs::path scratch_;
};

fs::path GoldenTest::scratch_;

TEST_P(GoldenTest, MatchesExpectedOutput) {
  const GoldenCase& c = GetParam();
  std::vector<std::string> inputs = c.args;
  if (!c.stdin_fixture.empty()) inputs.push_back(c.stdin_fixture);
  if (!c.fifo_source.empty()) inputs.push_back(c.fifo_source);
  std::map<std::string, InputState> before;
  for (const auto& word : inputs) {
    Provide(word);
    if (Fixtures().count(word) != 0) before.emplace(word, *InputState::Of(scratch_ / word));
  }
  std::optional<FifoFeed> fifo;
  if (!c.fifo_name.empty()) fifo.emplace(scratch_ / c.fifo_name, scratch_ / c.fifo_source);
  skorvan::testing::RunOptions options;
  options.dir = scratch_;
  options.argv0 = c.argv0;
  options.args = c.args;
  if (!c.stdin_fixture.empty()) options.stdin_path = (scratch_ / c.stdin_fixture).string();
  const skorvan::testing::RunResult r = skorvan::testing::RunProgram(SKORVAN_BINARY, options);
  fifo.reset();
  for (const auto& [word, state] : before) {
    EXPECT_TRUE(InputState::Of(scratch_ / word) == state) << "the run changed its input " << word;
  }
  if (std::getenv("SKORVAN_UPDATE_GOLDEN") != nullptr) {
    const std::string text = ReadBytes(c.file);
    std::string header = text.substr(0, text.find("--- stdout\n"));
    const std::size_t at = header.find("status: ");
    const std::size_t eol = header.find('\n', at);
    header.replace(at, eol - at, "status: " + std::to_string(r.status));
    WriteBytes(c.file, header + "--- stdout\n" + r.out + "--- stderr\n" + r.err);
    return;
  }
  EXPECT_EQ(r.out, c.out) << "standard output of " << c.name;
  EXPECT_EQ(r.err, c.err) << "standard error of " << c.name;
  EXPECT_EQ(r.status, c.status) << "exit status of " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& param_info) {
                           std::string name = param_info.param.name;
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char ch) {
                                 return !std::isalnum(static_cast<unsigned char>(ch));
                               },
                               '_');
                           return name;
                         });

}  // namespace
