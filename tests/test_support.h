// SPDX-License-Identifier: Apache-2.0
// Small helpers shared by the tests: whole-file reads and writes, a seeded
// generator of bytes, and a console whose two streams are kept in memory.
#ifndef SKORVAN_TESTS_TEST_SUPPORT_H_
#define SKORVAN_TESTS_TEST_SUPPORT_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <sys/wait.h>

#include "io/console.h"

namespace skorvan::test_support {

// A seeded generator (splitmix64), so that every run makes the same bytes.
class Seeded {
 public:
  explicit Seeded(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::string Bytes(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; i += 8) {
      const std::uint64_t w = Next();
      for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(w >> (8 * k));
    }
    return out;
  }

 private:
  std::uint64_t state_;
};

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Makes a new, empty folder under /tmp named after `label` and returns its
// path; the caller removes it when done.
inline std::filesystem::path MakeScratchDir(const std::string& label) {
  std::string pattern = "/tmp/skorvan-" + label + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
  return pattern;
}

// `length` bytes, every third from a fixed linear congruential sequence and
// the others counting up: neither constant nor random, and the same on
// every run.
inline std::string MixedBytes(std::size_t length) {
  std::string data(length, '\0');
  std::uint32_t x = 7;
  for (std::size_t i = 0; i < data.size(); ++i) {
    x = x * 1664525 + 1013904223;
    data[i] = static_cast<char>(i % 3 == 0 ? x >> 24 : i % 256);
  }
  return data;
}

// What a bash script run by RunScript gave: its standard output and error,
// and its exit status (128 + n for a signal; -1 if bash did not exit).
struct ShellResult {
  std::string out, err;
  int status = -1;
};

// Writes `script` to `dir`/.script and runs it with bash in `dir`, its
// output and error kept in .out and .err there.
inline ShellResult RunScript(const std::filesystem::path& dir, const std::string& script) {
  WriteBytes(dir / ".script", script);
  const std::string command = "cd '" + dir.string() + "' && bash .script >.out 2>.err";
  const int raw = std::system(command.c_str());
  ShellResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadBytes(dir / ".out");
  r.err = ReadBytes(dir / ".err");
  return r;
}

struct Captured {
  std::string out, err;
};

// A Console writing into memory. Take() ends the capture and returns what
// was written to each stream.
class CapturingConsole {
 public:
  CapturingConsole()
      : out_(open_memstream(&out_data_, &out_size_)),
        err_(open_memstream(&err_data_, &err_size_)),
        console_(out_, err_) {}
  ~CapturingConsole() {
    Take();
    std::free(out_data_);
    std::free(err_data_);
  }
  CapturingConsole(const CapturingConsole&) = delete;
  CapturingConsole& operator=(const CapturingConsole&) = delete;

  Console& console() { return console_; }
  Captured Take() {
    if (out_ != nullptr) std::fclose(out_);
    if (err_ != nullptr) std::fclose(err_);
    out_ = err_ = nullptr;
    return {std::string(out_data_, out_size_), std::string(err_data_, err_size_)};
  }

 private:
  char* out_data_ = nullptr;
  char* err_data_ = nullptr;
  std::size_t out_size_ = 0, err_size_ = 0;
  std::FILE* out_;
  std::FILE* err_;
  Console console_;
};

}  // namespace skorvan::test_support

#endif  // SKORVAN_TESTS_TEST_SUPPORT_H_
