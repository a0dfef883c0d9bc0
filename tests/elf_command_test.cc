// SPDX-License-Identifier: Apache-2.0
// The ELF command, checked against what the toolchain and the file say.
//
// Files built at test time (gcc, g++, strip, as --32, ld -m elf_i386,
// objcopy to big-endian targets) are listed by `readelf -S -W`; every block
// must show that section's own index, name, offset and size, and statistics
// computed here, independently, from the file's bytes. Tiny crafted files
// each show one fault of a hostile or broken file.
#include "elf/elf.h"
#include "elf/elf_console.h"

#include <fcntl.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "elf/elf_reader.h"
#include "io/section_counter.h"
#include "io/console.h"
#include "core/failure.h"
#include "io/file_source.h"
#include "tests/test_support.h"

namespace skorvan {
namespace {

namespace fs = std::filesystem;
using test_support::CapturingConsole;
using test_support::ReadBytes;
using test_support::WriteBytes;

constexpr std::uint64_t kAll64 = ~std::uint64_t{0};

// What ElfCommand prints for a file that it can open.
std::string ElfOutput(const fs::path& path) {
  CapturingConsole capture;
  ElfCommand(capture.console(), path.string());
  const test_support::Captured captured = capture.Take();
  EXPECT_EQ(captured.err, "");
  return captured.out;
}

// One block, measured here from the file's bytes: the bytes that the file
// holds in [offset, offset + size), entropy over the recorded size.
std::string ExpectedBlock(std::size_t index, const std::string& name, std::uint64_t offset,
                          std::uint64_t size, const std::string& file) {
  std::array<double, 256> counts{};
  if (offset < file.size()) {
    const std::uint64_t end = offset + std::min<std::uint64_t>(size, file.size() - offset);
    for (std::uint64_t i = offset; i < end; ++i) counts[static_cast<unsigned char>(file[i])] += 1;
  }
  double entropy = 0, total = 0;
  for (const double c : counts) {
    total += c;
    if (c == 0) continue;
    const double p = c / static_cast<double>(size);
    entropy -= p * (std::log(p) / std::log(2.0));
  }
  const double mean = total / 256;
  double squares = 0;
  for (const double c : counts) squares += (c - mean) * (c - mean);
  const double stddev = std::sqrt(squares / 255);
  return "      [" + std::to_string(index) + "] " + name + "\n" +
         "       - Offset    : " + FormatNumber(static_cast<double>(offset)) + "\n" +
         "       - Size      : " + FormatNumber(static_cast<double>(size)) + "\n" +
         "       - Entropy   : " + FormatNumber(entropy) + " (" + FormatNumber(entropy * 12.5) +
         "%)\n" + "       - Redundancy: " + FormatNumber(100 - entropy * 12.5) + "%\n" +
         "       - StdDev.   : " + FormatNumber(stddev) + "\n\n";
}

// ---------------------------------------------------------------------------
// The ELF test.

TEST(HasElfMagicTest, AnyOrderOfTheFourValuesEachOnce) {
  const struct {
    std::vector<std::uint8_t> bytes;
    bool elf;
  } kCases[] = {
      {{0x7F, 0x45, 0x4C, 0x46}, true},
      {{0x46, 0x4C, 0x45, 0x7F}, true},
      {{0x45, 0x7F, 0x46, 0x4C, 0x00, 0xFF}, true},  // only the first four count
      {{0x7F, 0x45, 0x4C}, false},
      {{}, false},
      {{0x7F, 0x45, 0x4C, 0x4C}, false},  // a value twice, one missing
      {{0x7F, 0x45, 0x4C, 0x66}, false},  // 'f', not 'F'
      {{0x00, 0x7F, 0x45, 0x4C, 0x46}, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(HasElfMagic(c.bytes), c.elf) << ::testing::PrintToString(c.bytes);
  }
}

// ---------------------------------------------------------------------------
// Files made by the toolchain.

struct ReadelfSection {
  std::size_t index;
  std::string name;
  std::uint64_t offset, size;
};

std::string Shell(const std::string& command) {
  std::string output;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return output;
}

// The section header table as `readelf -S -W` lists it: "  [ 3] name  TYPE
// address offset size ...", the name padded to 17 columns (blank when empty).
std::vector<ReadelfSection> ReadelfSections(const fs::path& file) {
  std::vector<ReadelfSection> sections;
  std::istringstream lines(Shell("LC_ALL=C readelf -S -W '" + file.string() + "'"));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t open = line.find('['), close = line.find("] ");
    if (open == std::string::npos || close == std::string::npos ||
        line.find("Nr]") != std::string::npos) {
      continue;
    }
    ReadelfSection s{};
    s.index = std::stoul(line.substr(open + 1, close - open - 1));
    std::string rest = line.substr(close + 2);
    if (!rest.empty() && rest[0] != ' ') s.name = rest.substr(0, rest.find(' '));
    std::istringstream fields(rest.substr(s.name.size()));
    std::string type, address, offset, size;
    fields >> type >> address >> offset >> size;
    s.offset = std::stoull(offset, nullptr, 16);
    s.size = std::stoull(size, nullptr, 16);
    sections.push_back(s);
  }
  return sections;
}

class ToolchainFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = test_support::MakeScratchDir("elf");
    WriteBytes(dir_ / "prog.c",
              "#include <stdio.h>\n"
              "int table[512] = {1, 2, 3};\n"
              "static char buffer[4096];\n"
              "const char *greeting = \"Entropy of every section\";\n"
              "int main(int argc, char **argv) {\n"
              "  buffer[argc] = (char)argc;\n"
              "  puts(greeting);\n"
              "  return table[argc] + buffer[1] + (argv[0] != 0);\n"
              "}\n");
    // Inline functions and templates each get a COMDAT group: one ".group"
    // section per group, all of the same name.
    WriteBytes(dir_ / "comdat.cc",
              "template <int N> int Twice(int x) { return N * x * 2; }\n"
              "inline int Square(int x) { return x * x; }\n"
              "int Use(int x) { return Twice<3>(x) + Twice<5>(x) + Square(x); }\n");
    WriteBytes(dir_ / "tiny.s",
              ".text\n.globl _start\n_start:\n  movl $1, %eax\n  ret\n"
              ".data\nvalues: .byte 1, 2, 3, 4, 5, 6, 7, 8\n"
              ".bss\n.lcomm scratch, 4096\n");
    std::string payload;
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) payload += static_cast<char>(random() % 97);
    for (int v = 0; v < 256; ++v) payload += static_cast<char>(v);
    WriteBytes(dir_ / "payload.bin", payload);

    const std::string commands[] = {
        "gcc -c -O1 prog.c -o prog.o",
        "gcc -O1 prog.c -o prog",
        "strip -o prog.stripped prog",
        "g++ -c -O0 comdat.cc -o comdat.o",
        "as --32 tiny.s -o tiny32.o",
        "ld -m elf_i386 tiny32.o -o tiny32",
        "objcopy -I binary -O elf32-big payload.bin payload32be.o",
        "objcopy -I binary -O elf64-big payload.bin payload64be.o",
        "objcopy -I binary -O elf32-little payload.bin payload32le.o",
    };
    for (const std::string& command : commands) {
      ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && " + command).c_str()), 0) << command;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static fs::path dir_;
};

fs::path ToolchainFilesTest::dir_;

TEST_F(ToolchainFilesTest, EverySectionShowsItsOwnExtentAndStatistics) {
  for (const char* name : {"prog.o", "prog", "prog.stripped", "comdat.o", "tiny32.o", "tiny32",
                           "payload32be.o", "payload64be.o", "payload32le.o"}) {
    SCOPED_TRACE(name);
    const fs::path path = dir_ / name;
    const std::string bytes = ReadBytes(path);
    const std::vector<ReadelfSection> sections = ReadelfSections(path);
    ASSERT_GE(sections.size(), 3u);
    std::string expected;
    for (const ReadelfSection& s : sections) {
      ASSERT_EQ(s.index, static_cast<std::size_t>(&s - sections.data()));
      if (s.index > 0) expected += ExpectedBlock(s.index, s.name, s.offset, s.size, bytes);
    }
    EXPECT_EQ(ElfOutput(path), expected);
  }
}

TEST_F(ToolchainFilesTest, RepeatedNamesShowTheirOwnSections) {
  // Looking sections up by name would give every ".group" block the first
  // group's figures.
  std::map<std::uint64_t, int> group_offsets;
  for (const ReadelfSection& s : ReadelfSections(dir_ / "comdat.o")) {
    if (s.name == ".group") ++group_offsets[s.offset];
  }
  ASSERT_GE(group_offsets.size(), 2u) << "the compiler made fewer than two COMDAT groups";
  const std::string out = ElfOutput(dir_ / "comdat.o");
  for (const auto& [offset, count] : group_offsets) {
    EXPECT_NE(
        out.find("] .group\n       - Offset    : " + FormatNumber(static_cast<double>(offset))),
        std::string::npos)
        << offset;
  }
}

TEST_F(ToolchainFilesTest, NoBitsSectionsMeasureWhatTheFileHoldsOverTheirRecordedSize) {
  for (const ReadelfSection& s : ReadelfSections(dir_ / "tiny32.o")) {
    if (s.name != ".bss") continue;
    EXPECT_EQ(s.size, 4096u);
    const std::string out = ElfOutput(dir_ / "tiny32.o");
    EXPECT_NE(
        out.find(ExpectedBlock(s.index, s.name, s.offset, s.size, ReadBytes(dir_ / "tiny32.o"))),
        std::string::npos);
    return;
  }
  FAIL() << "no .bss section in tiny32.o";
}

// ---------------------------------------------------------------------------
// Crafted files. The builder writes the ELF header, then `body` from offset
// header size on, then the section header table (unless told otherwise).

struct CraftSection {
  std::uint32_t name = 0;
  std::uint32_t type = 1;  // PROGBITS
  std::uint64_t flags = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
};

struct Craft {
  bool is64 = true;
  bool big_endian = false;
  std::string body;
  std::vector<CraftSection> sections;
  std::optional<std::uint16_t> shnum;  // default: sections.size()
  std::uint16_t shstrndx = 0;
  std::optional<std::uint64_t> shoff;  // default: right after the body

  std::size_t header_size() const { return is64 ? 64 : 52; }

  void Put(std::string& out, std::uint64_t value, int bytes) const {
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (big_endian ? bytes - 1 - i : i);
      out += static_cast<char>((value >> shift) & 0xFF);
    }
  }

  std::string Bytes() const {
    const int word = is64 ? 8 : 4;
    std::string out = std::string(
        "\x7f"
        "ELF",
        4);
    out += static_cast<char>(is64 ? 2 : 1);
    out += static_cast<char>(big_endian ? 2 : 1);
    out += '\x01';
    out.append(9, '\0');
    Put(out, 1, 2);              // e_type: relocatable
    Put(out, is64 ? 62 : 3, 2);  // e_machine
    Put(out, 1, 4);              // e_version
    Put(out, 0, word);           // e_entry
    Put(out, 0, word);           // e_phoff
    Put(out, shoff.value_or(header_size() + body.size()), word);
    Put(out, 0, 4);               // e_flags
    Put(out, header_size(), 2);   // e_ehsize
    Put(out, 0, 2);               // e_phentsize
    Put(out, 0, 2);               // e_phnum
    Put(out, is64 ? 64 : 40, 2);  // e_shentsize
    Put(out, shnum.value_or(static_cast<std::uint16_t>(sections.size())), 2);
    Put(out, shstrndx, 2);
    out += body;
    for (const CraftSection& s : sections) {
      Put(out, s.name, 4);
      Put(out, s.type, 4);
      Put(out, s.flags, word);
      Put(out, 0, word);  // sh_addr
      Put(out, s.offset, word);
      Put(out, s.size, word);
      Put(out, s.link, 4);
      Put(out, 0, 4);     // sh_info
      Put(out, 1, word);  // sh_addralign
      Put(out, 0, word);  // sh_entsize
    }
    return out;
  }
};

constexpr std::uint32_t kStrtab = 3;
constexpr std::uint32_t kNobits = 8;
constexpr std::uint64_t kCompressed = 0x800;

class CraftedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("skorvan-elf-crafted-" + std::to_string(::getpid()));
  }
  void TearDown() override { fs::remove(path_); }

  std::string Run(const Craft& craft) {
    bytes_ = craft.Bytes();
    WriteBytes(path_, bytes_);
    return ElfOutput(path_);
  }
  std::string Block(std::size_t index, const std::string& name, std::uint64_t offset,
                    std::uint64_t size) const {
    return ExpectedBlock(index, name, offset, size, bytes_);
  }

  fs::path path_;
  std::string bytes_;
};

// Names at 1 (".a"), 4 (".bss") and 9 (".shstrtab").
const std::string kNames = std::string("\0.a\0.bss\0.shstrtab\0", 19);

TEST_F(CraftedFilesTest, RepeatedAndEmptyNamesShowTheirOwnSections) {
  Craft craft;
  craft.body = kNames + "abcdefgh" + std::string(16, '\xAA');
  const std::uint64_t data = 64 + kNames.size();
  craft.sections = {{},
                    {1, 1, 0, data, 3},
                    {1, 1, 0, data + 3, 5},
                    {0, 1, 0, data + 8, 16},
                    {0, 1, 0, data, 0},
                    {9, kStrtab, 0, 64, kNames.size()}};
  craft.shstrndx = 5;
  const std::string out = Run(craft);
  EXPECT_EQ(out, Block(1, ".a", data, 3) + Block(2, ".a", data + 3, 5) +
                     Block(3, "", data + 8, 16) + Block(4, "", data, 0) +
                     Block(5, ".shstrtab", 64, kNames.size()));
}

TEST_F(CraftedFilesTest, UnusableNamesAreEmptyAndFiguresStayRight) {
  // Each case spoils the names in one way; sections keep their own figures.
  const std::string unterminated = std::string("\0.a\0.bc", 7);
  const struct {
    const char* what;
    std::string table;
    std::uint32_t table_type;
    std::uint64_t table_flags;
    std::uint32_t first_name;
    std::uint16_t shstrndx;
    const char* first_shown;
  } kCases[] = {
      {"name table index out of range", kNames, kStrtab, 0, 1, 200, ""},
      {"name table index 0", kNames, kStrtab, 0, 1, 0, ""},
      {"name offset past the table", kNames, kStrtab, 0, 1000, 2, ""},
      {"name offset at the table's end", kNames, kStrtab, 0, 19, 2, ""},
      {"name without its NUL", unterminated, kStrtab, 0, 4, 2, ""},
      {"the last terminated name", unterminated, kStrtab, 0, 1, 2, ".a"},
      {"name table not a string table", kNames, 1, 0, 1, 2, ""},
      {"name table stored compressed", kNames, kStrtab, kCompressed, 1, 2, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Craft craft;
    craft.body = c.table + "payload!";
    const std::uint64_t data = 64 + c.table.size();
    craft.sections = {
        {}, {c.first_name, 1, 0, data, 8}, {9, c.table_type, c.table_flags, 64, c.table.size()}};
    craft.shstrndx = c.shstrndx;
    const std::string table_name =
        c.shstrndx == 2 && c.table_type == kStrtab && c.table_flags == 0 && c.table == kNames
            ? ".shstrtab"
            : "";
    const std::string out = Run(craft);
    EXPECT_EQ(out, Block(1, c.first_shown, data, 8) + Block(2, table_name, 64, c.table.size()));
  }
}

TEST_F(CraftedFilesTest, AbsurdOffsetsAndSizesReadOnlyWhatTheFileHolds) {
  const struct {
    const char* what;
    bool is64, big_endian;
    std::uint64_t offset, size;
  } kCases[] = {
      {"size 2^64 - 1", true, false, 64, kAll64},
      {"offset and size 2^64 - 1", true, false, kAll64, kAll64},
      {"offset just below 2^63", true, false, (std::uint64_t{1} << 63) - 1, 100},
      {"offset 2^63", true, true, std::uint64_t{1} << 63, 100},
      {"size 2^32 - 1, ELF32 big-endian", false, true, 52, 0xFFFFFFFF},
      {"offset and size 2^32 - 1, ELF32", false, false, 0xFFFFFFFF, 0xFFFFFFFF},
      {"range running past the end", true, true, 70, 1000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Craft craft;
    craft.is64 = c.is64;
    craft.big_endian = c.big_endian;
    craft.body = "0123456789abcdef";
    craft.sections = {{}, {0, 1, 0, c.offset, c.size}, {0, kNobits, 0, c.offset, c.size}};
    const std::string out = Run(craft);
    EXPECT_EQ(out, Block(1, "", c.offset, c.size) + Block(2, "", c.offset, c.size));
  }
  // A section near the file's start, then ones whose offset less the first's
  // plus their size wraps round to a position inside the bytes read for it.
  Craft craft;
  craft.body = "0123456789abcdef";
  craft.sections = {{}, {0, 1, 0, 2, 30}, {0, 1, 0, kAll64 - 1, 20}, {0, 1, 0, kAll64, 70}};
  const std::string out = Run(craft);
  EXPECT_EQ(out, Block(1, "", 2, 30) + Block(2, "", kAll64 - 1, 20) + Block(3, "", kAll64, 70));
}

TEST_F(CraftedFilesTest, FilesThatDoNotLoadListNoSections) {
  Craft good;
  good.body = kNames;
  good.sections = {{}, {1, 1, 0, 64, 4}, {9, kStrtab, 0, 64, kNames.size()}};
  good.shstrndx = 2;
  const std::string whole = good.Bytes();

  Craft past_end = good;
  past_end.shoff = whole.size() + 100;
  Craft cut_table = good;
  cut_table.shoff = whole.size() - 64;  // the last header runs past the end
  Craft many = good;
  many.shnum = 65535;  // a table of 65535 headers that the file does not hold
  Craft extended = good;
  extended.shnum = 0;
  extended.sections[0].size = 0xFFFFFFFF;  // extended count, far beyond the file
  Craft no_sections = good;
  no_sections.sections.clear();
  Craft null_only = good;
  null_only.sections.resize(1);

  const struct {
    const char* what;
    std::string bytes;
  } kCases[] = {
      {"magic out of order", std::string("FLE\x7f", 4) + whole.substr(4)},
      {"header cut short", whole.substr(0, 40)},
      {"magic alone", whole.substr(0, 4)},
      {"unknown class", whole.substr(0, 4) + '\x07' + whole.substr(5)},
      {"unknown byte order", whole.substr(0, 5) + '\x03' + whole.substr(6)},
      {"section table past the end", past_end.Bytes()},
      {"section table cut short", cut_table.Bytes()},
      {"e_shnum 65535, table not in the file", many.Bytes()},
      {"extended count 2^32 - 1", extended.Bytes()},
      {"no section table", no_sections.Bytes()},
      {"the null section alone", null_only.Bytes()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path_, c.bytes);
    EXPECT_EQ(ElfOutput(path_), "");
  }
}

TEST_F(CraftedFilesTest, ExtendedSectionNumberingListsEverySection) {
  // More than 0xff00 sections: e_shnum 0 and e_shstrndx 0xffff send the
  // reader to section 0's size and link for the count and the name table.
  constexpr std::size_t kCount = 70000;
  Craft craft;
  craft.body = kNames + "xyz";
  craft.sections.resize(kCount);
  craft.sections[0].size = kCount;
  craft.sections[0].link = kCount - 1;
  for (std::size_t i = 1; i < kCount; ++i) {
    craft.sections[i] = {1, 1, 0, 64 + kNames.size() + i % 3, i % 4};
  }
  craft.sections[kCount - 1] = {9, kStrtab, 0, 64, kNames.size()};
  craft.shnum = 0;
  craft.shstrndx = 0xFFFF;
  const std::string out = Run(craft);
  EXPECT_EQ(out.substr(0, Block(1, ".a", 64 + kNames.size() + 1, 1).size()),
            Block(1, ".a", 64 + kNames.size() + 1, 1));
  EXPECT_TRUE(out.ends_with(Block(kCount - 1, ".shstrtab", 64, kNames.size())));
  std::size_t blocks = 0;
  for (std::size_t at = 0; (at = out.find("\n      [", at)) != std::string::npos; ++at) ++blocks;
  EXPECT_EQ(blocks + 1, kCount - 1);
}

TEST_F(CraftedFilesTest, ManySectionsOverTheWholeFileAreCountedExactly) {
  // 65535 headers that each claim the whole file and more: a count that
  // read the file once per section would take minutes.
  Craft craft;
  craft.body = std::string(1000, 'z') + "random-ish \x01\x02\x03\xff";
  craft.sections.assign(65535, {0, 1, 0, 0, kAll64});
  craft.sections[0] = {};
  craft.sections[7] = {0, 1, 0, 100, 5000};
  const std::string out = Run(craft);
  const std::string whole = Block(1, "", 0, kAll64);
  EXPECT_TRUE(out.starts_with(whole));
  EXPECT_NE(out.find(Block(7, "", 100, 5000)), std::string::npos);
  EXPECT_TRUE(out.ends_with(Block(65534, "", 0, kAll64)));
}

// Names are printed with their control bytes made visible: a crafted name
// can neither drive the terminal nor forge a block of its own. Long names
// (beyond the reader's window on the name table) come back whole.
TEST_F(CraftedFilesTest, ControlBytesInNamesAreEscapedAndLongNamesKeptWhole) {
  const std::string hostile = ".text\x1b[2J\x1b]0;pwned\a\r\n      [1] .fake";
  const std::string long_name = "." + std::string(150000, 'L');
  const std::string table = std::string("\0", 1) + hostile + '\0' + long_name + '\0' + ".b" + '\0';
  const std::uint32_t long_at = static_cast<std::uint32_t>(hostile.size() + 2);
  Craft craft;
  craft.body = table + "payload";
  const std::uint64_t data = 64 + table.size();
  craft.sections = {{},
                    {1, 1, 0, data, 7},
                    {long_at, 1, 0, data, 3},
                    {static_cast<std::uint32_t>(long_at + long_name.size() + 1), 1, 0, data, 1},
                    {0, kStrtab, 0, 64, table.size()}};
  craft.shstrndx = 4;
  const std::string out = Run(craft);
  EXPECT_EQ(out, Block(1, ".text\\x1b[2J\\x1b]0;pwned\\x07\\x0d\\x0a      [1] .fake", data, 7) +
                     Block(2, long_name, data, 3) + Block(3, ".b", data, 1) +
                     Block(4, "", 64, table.size()));
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

// The reader against libelf itself, on many variations of a small file:
// the same files are read as ELF, with the same sections, extents and
// names (the program's own reader reads through the file reader, in
// blocks; libelf here reads the whole table at once).
TEST_F(CraftedFilesTest, TheReaderAgreesWithLibelf) {
  struct Listing {
    std::vector<SectionExtent> extents;
    std::vector<std::string> names;
    bool operator==(const Listing&) const = default;
  };
  const auto by_libelf = [](const std::string& file) {
    Listing listing;
    elf_version(EV_CURRENT);
    const int fd = ::open(file.c_str(), O_RDONLY);
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    std::size_t count = 0, names = 0;
    GElf_Shdr header;
    if (elf != nullptr && elf_kind(elf) == ELF_K_ELF && elf_getshdrnum(elf, &count) == 0 &&
        count > 0 && gelf_getshdr(elf_getscn(elf, 0), &header) != nullptr) {
      // The name table as libelf reads it, with a NUL at its end.
      const char* table = nullptr;
      std::size_t table_end = 0;
      GElf_Shdr names_header;
      if (elf_getshdrstrndx(elf, &names) == 0 && names < count &&
          gelf_getshdr(elf_getscn(elf, names), &names_header) != nullptr &&
          names_header.sh_type == SHT_STRTAB && (names_header.sh_flags & SHF_COMPRESSED) == 0) {
        const Elf_Data* raw = elf_rawdata(elf_getscn(elf, names), nullptr);
        if (raw != nullptr && raw->d_buf != nullptr) {
          table = static_cast<const char*>(raw->d_buf);
          if (const void* nul = ::memrchr(table, '\0', raw->d_size)) {
            table_end = static_cast<std::size_t>(static_cast<const char*>(nul) - table) + 1;
          }
        }
      }
      for (std::size_t i = 0; i < count; ++i) {
        gelf_getshdr(elf_getscn(elf, i), &header);
        listing.extents.push_back({header.sh_offset, header.sh_size});
        listing.names.push_back(header.sh_name < table_end ? table + header.sh_name : "");
      }
    }
    if (elf != nullptr) elf_end(elf);
    ::close(fd);
    return listing;
  };
  const auto by_reader = [](const std::string& file) {
    Listing listing;
    InputFile input(file);
    ElfReader reader(input);
    for (std::size_t i = 0; i < reader.SectionCount(); ++i) {
      listing.extents.push_back(reader.Extents()[i]);
      listing.names.push_back(reader.Name(i));
    }
    return listing;
  };

  std::mt19937 random(20261213);
  for (int variant = 0; variant < 1500; ++variant) {
    Craft craft;
    craft.is64 = variant % 2 == 0;
    craft.big_endian = variant % 4 >= 2;
    craft.body = kNames + "abcdefgh";
    const std::uint64_t data = craft.header_size() + kNames.size();
    craft.sections = {{}, {1, 1, 0, data, 3}, {4, kNobits, 0, data + 3, 5},
                      {9, kStrtab, 0, craft.header_size(), kNames.size()}};
    craft.shstrndx = 3;
    std::string bytes = craft.Bytes();
    // A few bytes changed at random, most of them in the headers.
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
      const std::size_t at =
          random() % 3 == 0 ? random() % bytes.size()
                            : (random() % 2 == 0 ? random() % craft.header_size()
                                                 : bytes.size() - 1 - random() % std::min<std::size_t>(bytes.size(), 4 * 64));
      bytes[at] = static_cast<char>(random() % 4 == 0 ? 0xFF : random() % 256);
    }
    if (random() % 8 == 0) bytes.resize(random() % bytes.size());
    WriteBytes(path_, bytes);
    const Listing expected = by_libelf(path_.string());
    const Listing got = by_reader(path_.string());
    ASSERT_TRUE(got == expected) << "variant " << variant << ": " << got.extents.size()
                                 << " sections, libelf " << expected.extents.size();
  }
}

// ---------------------------------------------------------------------------
// The counter behind the blocks.

TEST(SectionCounterTest, IndexedCountsEqualDirectCounts) {
  const fs::path path =
      fs::temp_directory_path() / ("skorvan-elf-counter-" + std::to_string(::getpid()));
  std::string bytes;
  std::mt19937 random(11);
  for (int i = 0; i < 300000; ++i)
    bytes += static_cast<char>(random() % 7 + (i % 5000 < 100 ? 200 : 0));
  WriteBytes(path, bytes);
  const std::uint64_t size = bytes.size();
  const std::uint64_t step = SectionCounter::kMinStep;

  std::vector<SectionExtent> extents = {
      {0, kAll64},
      {0, size},
      {1, size - 2},
      {step, step},
      {step - 1, step + 2},
      {step + 1, step - 2},
      {5, 10},
      {size - 1, 1},
      {size, 10},
      {size + 5, kAll64},
      {kAll64, kAll64},
      {3 * step, 0},
      {size - step - 3, kAll64},
  };
  for (int i = 0; i < 200; ++i) extents.push_back({random() % (size + 100), random() % size});

  InputFile file(path.string());
  SectionCounter indexed(file, extents);
  ASSERT_TRUE(indexed.indexed());
  for (const SectionExtent& e : extents) {
    ByteHistogram expected, actual;
    CountRange(file, e.offset, e.size, expected);
    indexed.Count(e, actual);
    EXPECT_EQ(actual, expected) << e.offset << "+" << e.size;
  }

  // Side by side, as in ordinary files: each section is read on its own.
  const std::vector<SectionExtent> tiled = {
      {0, size / 2}, {size / 2, size - size / 2}, {size, 100}};
  EXPECT_FALSE(SectionCounter(file, tiled).indexed());
  fs::remove(path);
}

// Not indexed: large ranges read ahead across the list, small ones from the
// window, overlapping runs from the range before, calls out of the list's
// order, and a file cut short after the counter was made. Every count
// against the file's bytes counted here.
TEST(SectionCounterTest, ReadAheadAndWindowCountsEqualTheBytes) {
  const fs::path path =
      fs::temp_directory_path() / ("skorvan-elf-ahead-" + std::to_string(::getpid()));
  std::string bytes(12 << 20, '\0');
  std::mt19937 random(21);
  for (char& c : bytes) c = static_cast<char>(random() % 61);
  WriteBytes(path, bytes);
  const std::uint64_t mib = 1 << 20;
  std::vector<SectionExtent> extents;
  for (std::uint64_t i = 0; i < 6; ++i) extents.push_back({i * 2 * mib + 17, mib + i});  // large
  for (std::uint64_t i = 0; i < 300; ++i) extents.push_back({5 * mib + 64 * i, 4096});  // overlapping
  extents.push_back({11 * mib, 3 * mib});  // runs past the end
  extents.push_back({bytes.size() + 1, 10});
  // A small range at the file's start, then ranges whose offsets lie near the
  // top of the 64-bit range: offset + size wraps round to inside the window.
  extents.push_back({3, 100});
  extents.push_back({kAll64 - 10, 20});
  extents.push_back({kAll64 - 99, 100});
  extents.push_back({kAll64, 1});
  const auto count_here = [&bytes](const SectionExtent& e, std::uint64_t cut) {
    ByteHistogram histogram;
    for (std::uint64_t at = e.offset; at < e.offset + e.size && at < cut; ++at) {
      ++histogram.counts[static_cast<unsigned char>(bytes[at])];
    }
    return histogram;
  };
  {
    InputFile file(path.string());
    SectionCounter counter(file, extents);
    ASSERT_FALSE(counter.indexed());
    for (const SectionExtent& e : extents) {
      ByteHistogram actual;
      counter.Count(e, actual);
      EXPECT_EQ(actual, count_here(e, bytes.size())) << e.offset << "+" << e.size;
    }
  }
  {
    // Out of order: the second large range first, then the rest.
    InputFile file(path.string());
    SectionCounter counter(file, extents);
    for (const std::size_t i : {std::size_t{1}, std::size_t{0}, std::size_t{2}, std::size_t{7}, std::size_t{3}}) {
      ByteHistogram actual;
      counter.Count(extents[i], actual);
      EXPECT_EQ(actual, count_here(extents[i], bytes.size())) << i;
    }
  }
  {
    // Cut to 5 MiB once the counter has been made: what the file still holds.
    InputFile file(path.string());
    SectionCounter counter(file, extents);
    fs::resize_file(path, 5 * mib);
    for (const SectionExtent& e : extents) {
      ByteHistogram actual;
      counter.Count(e, actual);
      EXPECT_EQ(actual, count_here(e, 5 * mib)) << e.offset << "+" << e.size;
    }
  }
  fs::remove(path);
}

TEST(BytesInFileTest, ClipsWithoutOverflow) {
  EXPECT_EQ(BytesInFile({0, 10}, 100), 10u);
  EXPECT_EQ(BytesInFile({95, 10}, 100), 5u);
  EXPECT_EQ(BytesInFile({100, 10}, 100), 0u);
  EXPECT_EQ(BytesInFile({50, kAll64}, 100), 50u);
  EXPECT_EQ(BytesInFile({kAll64, kAll64}, 100), 0u);
}

// ---------------------------------------------------------------------------
// Whole runs, banner and exit status included, for inputs that the golden
// cases have no fixture for.

struct RunResult {
  std::string out, err;
  int status;
};

RunResult RunProgram(std::vector<std::string> words) {
  CapturingConsole capture;
  std::vector<const char*> argv = {"skorvan"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  const int status = skorvan::Run(static_cast<int>(argv.size()), argv.data(), capture.console());
  const test_support::Captured captured = capture.Take();
  return {captured.out, captured.err, status};
}

TEST(ElfRunTest, ShortAndMisorderedMagicFollowTheElfTest) {
  const std::string banner = RunProgram({"-elf"}).out;
  const std::string separator = "\n\t    [----------------------------------------------------]\n";
  const fs::path dir =
      fs::temp_directory_path() / ("skorvan-elf-run-" + std::to_string(::getpid()));
  fs::create_directory(dir);
  const struct {
    const char* file;
    std::string bytes;
    std::string out;
  } kCases[] = {
      {"three.bin",
       "\x7f"
       "EL",
       "      - " + (dir / "three.bin").string() + " is not an ELF file.\n" + separator},
      {"fle.bin", std::string("FLE\x7f", 4) + std::string(60, '\0'), ""},
      {"magic.bin",
       "\x7f"
       "ELF",
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    WriteBytes(dir / c.file, c.bytes);
    const RunResult r = RunProgram({"-elf", (dir / c.file).string()});
    EXPECT_EQ(r.out, banner + c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace skorvan
