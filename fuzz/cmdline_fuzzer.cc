// SPDX-License-Identifier: Apache-2.0
// Random command lines through the dispatch.
//
// The input is a list of words separated by NUL bytes, word 0 first (an
// empty input is a run with no words at all). Each run must end in one of
// the documented outcomes for its words (tests/output_shape.h).
//
// The fuzzer works inside a fresh, empty temporary folder that holds a few
// small fixtures: every '/' in a word is replaced, so a word can only name
// something in that folder, and the graph command can only write there.
// After each run the fixtures must be unchanged and anything the run made
// is removed, so that every input runs in the same surroundings.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/run.h"
#include "io/console.h"
#include "tests/output_shape.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxWords = 10;

void Put(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  if (bytes.size() < at + static_cast<std::size_t>(width))
    bytes.resize(at + static_cast<std::size_t>(width));
  for (int i = 0; i < width; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A small ELF64 little-endian object: the null section, .text, .shstrtab.
std::string SmallElf() {
  std::string elf(64, '\0');
  elf.replace(0, 7,
              "\x7f"
              "ELF\x02\x01\x01",
              7);
  Put(elf, 16, 1, 2);                                                         // e_type: relocatable
  Put(elf, 18, 62, 2);                                                        // e_machine: x86-64
  Put(elf, 20, 1, 4);                                                         // e_version
  Put(elf, 40, 104, 8);                                                       // e_shoff
  Put(elf, 52, 64, 2);                                                        // e_ehsize
  Put(elf, 58, 64, 2);                                                        // e_shentsize
  Put(elf, 60, 3, 2);                                                         // e_shnum
  Put(elf, 62, 2, 2);                                                         // e_shstrndx
  elf += "\x55\x48\x89\xe5\x31\xc0\x5d\xc3\x90\x90\x90\x90\x90\x90\x90\x90";  // .text at 64
  elf += std::string("\0.text\0.shstrtab\0", 17);                             // at 80
  elf.resize(104 + 64, '\0');  // section 0: all zeros
  const struct {
    std::uint32_t name, type;
    std::uint64_t flags, offset, size, align;
  } kSections[] = {{1, 1, 6, 64, 16, 16}, {7, 3, 0, 80, 17, 1}};
  for (const auto& s : kSections) {
    const std::size_t at = elf.size();
    elf.resize(at + 64, '\0');
    Put(elf, at + 0, s.name, 4);
    Put(elf, at + 4, s.type, 4);
    Put(elf, at + 8, s.flags, 8);
    Put(elf, at + 24, s.offset, 8);
    Put(elf, at + 32, s.size, 8);
    Put(elf, at + 48, s.align, 8);
  }
  return elf;
}

struct Fixture {
  std::string name;
  struct stat before;
};

std::vector<Fixture>* fixtures = nullptr;
std::string* scratch = nullptr;

void RemoveScratch() {
  if (scratch != nullptr) {
    std::error_code ignored;
    fs::remove_all(*scratch, ignored);
  }
}

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "cmdline_fuzzer: %s\n", why.c_str());
  std::abort();
}

void MakeFixtures() {
  std::string random(4096, '\0');
  std::uint32_t x = 12345;
  for (char& c : random) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  const std::map<std::string, std::string> files = {
      {"a", "aab"},
      {"e", ""},
      {"r", random},
      {"b", std::string(300000, 'b') + random},  // more than one read block
      {"x", SmallElf()},
      {"ELF",
       "\x7f"
       "EL"},  // shorter than the magic test
      // A DOS header whose PE header offset points past the end.
      {"p", "MZ" + std::string(58, '\0') + std::string("\xff\xff\x00\x00", 4)},
  };
  for (const auto& [name, bytes] : files) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  fs::create_directory("d");
  fixtures = new std::vector<Fixture>;
  for (const char* name : {"a", "e", "r", "b", "x", "ELF", "p", "d"}) {
    Fixture f{name, {}};
    if (::lstat(name, &f.before) != 0) Die(std::string("cannot stat fixture ") + name);
    fixtures->push_back(f);
  }
}

// Fixtures unchanged; everything else in the folder removed.
void CheckAndTidy() {
  for (const Fixture& f : *fixtures) {
    struct stat now {};
    if (::lstat(f.name.c_str(), &now) != 0 || now.st_size != f.before.st_size ||
        now.st_mode != f.before.st_mode || now.st_ino != f.before.st_ino ||
        now.st_mtim.tv_sec != f.before.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != f.before.st_mtim.tv_nsec ||
        now.st_ctim.tv_sec != f.before.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != f.before.st_ctim.tv_nsec) {
      Die("fixture " + f.name + " was changed by a run");
    }
  }
  DIR* dir = ::opendir(".");
  if (dir == nullptr) Die("cannot list the scratch folder");
  std::vector<std::string> made;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool known = false;
    for (const Fixture& f : *fixtures) known = known || f.name == name;
    if (!known) made.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : made) {
    std::error_code ignored;
    fs::remove_all(name, ignored);
  }
}

std::string ReadMemstream(std::FILE* stream, char*& buffer, std::size_t& size) {
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/skorvan-cmdline-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
    Die("cannot make and enter a scratch folder");
  }
  scratch = new std::string(pattern);
  std::atexit(RemoveScratch);
  MakeFixtures();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  if (size > 0) {
    std::string word;
    for (std::size_t i = 0; i <= size; ++i) {
      if (i == size || data[i] == '\0') {
        if (words.size() == kMaxWords) break;
        words.push_back(word);
        word.clear();
      } else {
        word += data[i] == '/' ? '_' : static_cast<char>(data[i]);
      }
    }
  }
  // A scan walks whatever it is given: ".." would walk the whole temporary
  // folder. Keep it inside the scratch folder like every other path.
  if (words.size() >= 2 && words[1] == "-scan") {
    for (std::string& w : words) {
      if (w == "..") w = "_..";
    }
  }
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);

  char* out_buffer = nullptr;
  char* err_buffer = nullptr;
  std::size_t out_size = 0, err_size = 0;
  std::FILE* out = ::open_memstream(&out_buffer, &out_size);
  std::FILE* err = ::open_memstream(&err_buffer, &err_size);
  if (out == nullptr || err == nullptr) Die("open_memstream failed");
  skorvan::Console console(out, err);
  const int status = skorvan::Run(static_cast<int>(words.size()), argv.data(), console);
  const std::string out_text = ReadMemstream(out, out_buffer, out_size);
  const std::string err_text = ReadMemstream(err, err_buffer, err_size);

  const std::string why = skorvan::testing::CheckRunOutcome(words, status, out_text, err_text);
  if (!why.empty()) {
    std::fprintf(stderr, "---- words:\n");
    for (const std::string& w : words) std::fprintf(stderr, "[%s]\n", w.c_str());
    std::fprintf(stderr, "---- stdout:\n%s---- stderr:\n%s----\n", out_text.c_str(),
                 err_text.c_str());
    Die(why);
  }
  CheckAndTidy();
  return 0;
}
