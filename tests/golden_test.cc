// End-to-end golden tests: run the built program over a table of cases and
// compare standard output, standard error and the exit status byte for byte.
//
// Each case is one file tests/golden/NNN-name.test:
//
//   args: -f "name with spaces.bin"     words after the program name
//   argv0: skorvan                      optional; word 0 (default "skorvan")
//   stdin: aab.bin                      optional; fixture piped to stdin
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
// SKORVAN_UPDATE_GOLDEN=1 rewrites the expected sections from the actual
// output (review the diff before committing it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Makes a sparse file of `size` zero bytes without writing them.
void MakeSparse(const fs::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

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
  };
  return *table;
}

struct GoldenCase {
  std::string name;
  fs::path file;
  std::string argv0 = "skorvan";
  std::vector<std::string> args;
  std::string stdin_fixture;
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
    if (c == '\\' && i + 3 < line.size() + 0 && line[i + 1] == 'x' &&
        HexDigit(line[i + 2]) >= 0 && HexDigit(line[i + 3]) >= 0) {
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
  const std::string text = ReadText(file);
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
    if (key == "status") c.status = std::atoi(value.c_str());
  }
  c.out = text.substr(out_at + out_mark.size(), err_at - out_at - out_mark.size());
  c.err = text.substr(err_at + err_mark.size());
  return c;
}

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

struct RunResult {
  std::string out, err;
  int status = -1;
};

std::string Drain(int fd) {
  std::string data;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return data;
}

RunResult RunProgram(const fs::path& dir, const std::string& argv0,
                     const std::vector<std::string>& args, const std::string& stdin_path) {
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(127);
    int in = ::open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
    if (!stdin_path.empty()) {
      // Feed the fixture through a pipe, so that the program sees a stream.
      int feed[2];
      if (::pipe(feed) != 0) _exit(127);
      if (::fork() == 0) {
        ::close(feed[0]);
        char buffer[65536];
        for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) {
          if (::write(feed[1], buffer, static_cast<std::size_t>(n)) != n) break;
        }
        _exit(0);
      }
      ::close(feed[1]);
      ::close(in);
      in = feed[0];
    }
    ::dup2(in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(argv0.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(SKORVAN_BINARY, argv.data());
    _exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult result;
  std::thread err_reader([&] { result.err = Drain(err_pipe[0]); });
  result.out = Drain(out_pipe[0]);
  err_reader.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/skorvan-golden-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    scratch_ = pattern;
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
  for (const auto& word : c.args) Provide(word);
  if (!c.stdin_fixture.empty()) Provide(c.stdin_fixture);
  const RunResult r = RunProgram(scratch_, c.argv0, c.args,
                                 c.stdin_fixture.empty() ? "" : (scratch_ / c.stdin_fixture).string());
  if (std::getenv("SKORVAN_UPDATE_GOLDEN") != nullptr) {
    const std::string text = ReadText(c.file);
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
                           std::replace_if(name.begin(), name.end(),
                                           [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                           return name;
                         });

}  // namespace
