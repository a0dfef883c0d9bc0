// SPDX-License-Identifier: Apache-2.0
// -sections, checked against the toolchains and a peer reader.
//
// The fixtures are built here, at test time, with Debian's cross
// toolchains: PE32 and PE32+ images (.exe, .dll) and COFF objects from
// mingw-w64, Mach-O objects from clang for x86-64, arm64 and i386,
// executables from ld64.lld and universal files from llvm-lipo, and an ELF
// object from gcc. Every fixture is listed by `llvm-readobj-14 --sections`
// (slice offsets by `llvm-objdump-14 --macho --universal-headers`); every
// section must show that listing's name, offset and size, and figures
// computed here, independently, from the file's bytes. Damaged copies of
// the fixtures (cut short, overwritten, fields pointing past the end) must
// give a result whose every range lies inside the file.
#include "sections/sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/data_class.h"
#include "core/randomness.h"
#include "formats/binary_format.h"
#include "formats/header_source.h"
#include "sections/sections_console.h"
#include "sections/sections_json.h"
#include "report/json_writer.h"
#include <nlohmann/json.hpp>
#include "core/failure.h"
#include "tests/test_support.h"

namespace skorvan {
namespace {

namespace fs = std::filesystem;
using test_support::MakeScratchDir;
using test_support::ReadBytes;
using test_support::WriteBytes;

// Runs a shell command in `dir`; returns its standard output, or nullopt
// when it fails.
std::optional<std::string> Shell(const fs::path& dir, const std::string& command) {
  const std::string full = "cd '" + dir.string() + "' && " + command + " 2>/dev/null";
  std::FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// A section as the peer reader lists it; offsets from the start of the file.
struct PeerSection {
  std::optional<std::size_t> slice;
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

std::string FieldText(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key + ": ");
  return at == std::string::npos ? std::string() : line.substr(at + key.size() + 2);
}

// "Name: .text (2E 74 ...)" -> ".text"; ELF: "Name: .text (1)" -> ".text".
std::string NameBeforeParen(const std::string& text) {
  const std::size_t paren = text.rfind(" (");
  return paren == std::string::npos ? text : text.substr(0, paren);
}

// Parses `llvm-readobj --sections` of an ELF, COFF or Mach-O file (every
// slice of a universal one, in order; `slice_offsets` from the universal
// headers are added to the slices' offsets).
std::vector<PeerSection> ParseReadobj(const std::string& text,
                                      const std::vector<std::uint64_t>& slice_offsets) {
  std::vector<PeerSection> sections;
  std::istringstream in(text);
  std::string line;
  std::optional<std::size_t> slice;
  std::string segment;
  bool nobits = false;
  PeerSection current;
  bool open = false;
  while (std::getline(in, line)) {
    const std::size_t first = line.find_first_not_of(' ');
    const std::string trimmed = first == std::string::npos ? "" : line.substr(first);
    if (trimmed.rfind("File: ", 0) == 0 && !slice_offsets.empty()) {
      slice = slice ? *slice + 1 : 0;
    } else if (trimmed == "Section {") {
      current = PeerSection{slice, "", 0, 0};
      segment.clear();
      nobits = false;
      open = true;
    } else if (open && trimmed == "}" && line.size() - trimmed.size() == 2) {
      if (!segment.empty()) current.name = segment + "," + current.name;
      if (nobits) current.size = 0;
      if (slice) current.offset += slice_offsets.at(*slice);
      sections.push_back(current);
      open = false;
    } else if (open && line.size() - trimmed.size() == 4) {
      if (trimmed.rfind("Name: ", 0) == 0) current.name = NameBeforeParen(FieldText(trimmed, "Name"));
      if (trimmed.rfind("Segment: ", 0) == 0) segment = NameBeforeParen(FieldText(trimmed, "Segment"));
      if (trimmed.rfind("Offset: ", 0) == 0) current.offset = std::stoull(FieldText(trimmed, "Offset"), nullptr, 0);
      if (trimmed.rfind("PointerToRawData: ", 0) == 0) current.offset = std::stoull(FieldText(trimmed, "PointerToRawData"), nullptr, 0);
      if (trimmed.rfind("Size: ", 0) == 0) current.size = std::stoull(FieldText(trimmed, "Size"), nullptr, 0);
      if (trimmed.rfind("RawDataSize: ", 0) == 0) current.size = std::stoull(FieldText(trimmed, "RawDataSize"), nullptr, 0);
      if (trimmed.rfind("Type: ", 0) == 0) {
        const std::string type = FieldText(trimmed, "Type");
        nobits = type.rfind("SHT_NOBITS", 0) == 0 || type.rfind("ZeroFill", 0) == 0 ||
                 type.rfind("GBZeroFill", 0) == 0 || type.rfind("ThreadLocalZerofill", 0) == 0;
      }
    }
  }
  return sections;
}

std::vector<std::uint64_t> UniversalOffsets(const fs::path& dir, const std::string& file) {
  const std::optional<std::string> text =
      Shell(dir, "llvm-objdump-14 --macho --universal-headers " + file);
  std::vector<std::uint64_t> offsets;
  if (!text) return offsets;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("    offset ", 0) == 0) offsets.push_back(std::stoull(line.substr(11)));
  }
  return offsets;
}

// The counts of the bytes of [offset, offset + size) that `bytes` holds.
ByteHistogram CountHere(const std::string& bytes, std::uint64_t offset, std::uint64_t size) {
  ByteHistogram histogram;
  for (std::uint64_t i = offset; i < offset + size && i < bytes.size(); ++i) {
    ++histogram.counts[static_cast<unsigned char>(bytes[i])];
  }
  return histogram;
}

// The figures of a range, computed here from the bytes.
// `battery`: the ranges were measured with the battery's sums (as
// ComputeSections does); without them high-entropy ranges keep the class
// of their counts.
void ExpectFiguresOf(const std::string& bytes, const MeasuredRange& range, const std::string& what,
                     bool battery = true) {
  SCOPED_TRACE(what);
  const ByteHistogram counts = CountHere(bytes, range.offset, range.size);
  const double n = static_cast<double>(range.size);
  double entropy = 0, sum = 0, chi = 0;
  for (const std::uint64_t c : counts.counts) sum += static_cast<double>(c);
  const double mean = sum / 256;
  double squares = 0;
  for (const std::uint64_t c : counts.counts) {
    const double count = static_cast<double>(c);
    if (c > 0) entropy -= count / n * std::log2(count / n);
    squares += (count - mean) * (count - mean);
    if (n > 0) chi += (count - n / 256) * (count - n / 256) / (n / 256);
  }
  if (range.size == 0) {
    EXPECT_FALSE(range.figures.entropy);
    EXPECT_FALSE(range.figures.chi_square_p);
    EXPECT_FALSE(range.figures.data_class);
    return;
  }
  EXPECT_NEAR(range.figures.entropy.value(), entropy, 1e-9);
  EXPECT_NEAR(range.figures.redundancy_percent.value(), 100 - entropy * 12.5, 1e-7);
  EXPECT_NEAR(range.figures.counts_stddev.value(), std::sqrt(squares / 255), 1e-9 * (1 + mean));
  ASSERT_TRUE(range.figures.chi_square_p);
  const std::optional<double> p = ChiSquareUpperTail(chi);
  ASSERT_TRUE(p);
  EXPECT_NEAR(*range.figures.chi_square_p, *p, 1e-9);
  // High-entropy bytes are classed by the uniformity battery, on its p
  // value (checked against scipy in tests/verdict_documents_check.py).
  const std::optional<DataClass> by_counts = ClassifyCounts(counts);
  if (!battery || !by_counts || !IsHighEntropyClass(*by_counts)) {
    EXPECT_EQ(range.figures.data_class, by_counts);
    EXPECT_FALSE(range.uniformity_p);
    return;
  }
  ASSERT_TRUE(range.uniformity_p);
  EXPECT_EQ(range.figures.data_class,
            *range.uniformity_p < kUniformityLevel ? DataClass::kCompressed : DataClass::kRandom);
}

// Every range that a result reports lies inside the file, and the summary
// adds up.
void ExpectInsideFile(const SectionsResult& result, std::uint64_t file_size) {
  std::uint64_t section_bytes = 0;
  for (const SectionEntry& section : result.sections) {
    EXPECT_LE(section.range.offset + section.range.size, std::max(file_size, section.range.offset))
        << section.name;
    EXPECT_LE(section.range.size, file_size);
    section_bytes += section.range.size;
  }
  EXPECT_EQ(result.summary.section_bytes, section_bytes);
  EXPECT_LE(result.summary.compressed_bytes + result.summary.random_bytes, section_bytes);
  for (const std::optional<MeasuredRange>& range : {result.headers, result.overlay}) {
    if (range) {
      EXPECT_LE(range->offset + range->size, file_size);
    }
  }
  // Bounded by the file: every section has a header of at least 40 bytes.
  EXPECT_LE(result.sections.size(), file_size / 40 + 1);
}

// C source with no system headers: a random blob in a section of its own
// (class random), a long section name, initialised data and zero fill.
std::string FixtureSource(bool macho) {
  std::mt19937 random(20261213);
  std::ostringstream source;
  source << (macho ? "__attribute__((section(\"__DATA,__rndblob\")))"
                   : "__attribute__((section(\".rndblob\")))")
         << " const unsigned char blob[16384] = {";
  for (int i = 0; i < 16384; ++i) source << (random() & 0xFF) << ",";
  source << "};\n"
         << (macho ? "" : "__attribute__((section(\".long_section_name\"))) ")
         << "const char tagged[] = \"a section whose name needs the string table\";\n"
            "int counter;\n"
            "int data_value = 42;\n"
            "int entry(void) { return tagged[counter] + blob[counter] + data_value; }\n";
  return source.str();
}

struct Fixture {
  std::string file;
  bool pe_image = false;  // the classic overlay
  BinaryFormat format = BinaryFormat::kNone;
};

class SectionsFixtureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(MakeScratchDir("sections"));
    WriteBytes(*dir_ / "pe.c", FixtureSource(false));
    WriteBytes(*dir_ / "macho.c", FixtureSource(true));
    WriteBytes(*dir_ / "elf.c", "int counter;\nint data_value = 42;\nint f(void) { return counter; }\n");
    const char* commands[] = {
        "i686-w64-mingw32-gcc -nostdlib -e _entry -o pe32.exe pe.c",
        "i686-w64-mingw32-gcc -shared -nostdlib -e _entry -o pe32.dll pe.c",
        "x86_64-w64-mingw32-gcc -g -nostdlib -e entry -o pe64.exe pe.c",
        "x86_64-w64-mingw32-gcc -shared -nostdlib -e entry -o pe64.dll pe.c",
        "i686-w64-mingw32-gcc -c -o coff32.obj pe.c",
        "x86_64-w64-mingw32-gcc -c -o coff64.obj pe.c",
        "x86_64-w64-mingw32-gcc -nostdlib -e entry -s -o stripped64.exe pe.c",
        "clang-14 -target x86_64-apple-macos11 -c -o macho-x86_64.o macho.c",
        "clang-14 -target arm64-apple-macos11 -c -o macho-arm64.o macho.c",
        "clang-14 -target i386-apple-macos10.13 -c -o macho-i386.o macho.c",
        "ld64.lld-14 -arch x86_64 -platform_version macos 11.0 11.0 -e _entry -o macho-x86_64 "
        "macho-x86_64.o",
        "ld64.lld-14 -arch arm64 -platform_version macos 11.0 11.0 -e _entry -o macho-arm64 "
        "macho-arm64.o",
        "llvm-lipo-14 -create -output fat macho-x86_64 macho-arm64",
        "llvm-lipo-14 -create -output fat-objects macho-i386.o macho-x86_64.o macho-arm64.o",
        "gcc -c -o elf.o elf.c",
    };
    for (const char* command : commands) {
      if (!Shell(*dir_, command)) {
        missing_ = new std::string(std::string(command) +
                                   " failed (the cross toolchains come with `make test`, or "
                                   "scripts/install-deps gcc-mingw-w64-i686 gcc-mingw-w64-x86-64)");
        return;
      }
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    if (missing_ != nullptr) FAIL() << *missing_;
  }

  static fs::path Path(const std::string& file) { return *dir_ / file; }

  static SectionsResult Compute(const std::string& file) {
    return ComputeSections(Path(file).string());
  }

  static std::vector<PeerSection> Peer(const std::string& file, BinaryFormat format) {
    const std::vector<std::uint64_t> offsets =
        format == BinaryFormat::kMachOFat ? UniversalOffsets(*dir_, file)
                                          : std::vector<std::uint64_t>{};
    const std::optional<std::string> text = Shell(*dir_, "llvm-readobj-14 --sections " + file);
    EXPECT_TRUE(text) << file;
    return text ? ParseReadobj(*text, offsets) : std::vector<PeerSection>{};
  }

  static fs::path* dir_;
  static std::string* missing_;
};

fs::path* SectionsFixtureTest::dir_ = nullptr;
std::string* SectionsFixtureTest::missing_ = nullptr;

const Fixture kFixtures[] = {
    {"pe32.exe", true, BinaryFormat::kPe},        {"pe32.dll", true, BinaryFormat::kPe},
    {"pe64.exe", true, BinaryFormat::kPe},        {"pe64.dll", true, BinaryFormat::kPe},
    {"coff32.obj", false, BinaryFormat::kPe},     {"coff64.obj", false, BinaryFormat::kPe},
    {"stripped64.exe", true, BinaryFormat::kPe},  {"macho-x86_64.o", false, BinaryFormat::kMachO},
    {"macho-arm64.o", false, BinaryFormat::kMachO}, {"macho-i386.o", false, BinaryFormat::kMachO},
    {"macho-x86_64", false, BinaryFormat::kMachO}, {"macho-arm64", false, BinaryFormat::kMachO},
    {"fat", false, BinaryFormat::kMachOFat},      {"fat-objects", false, BinaryFormat::kMachOFat},
    {"elf.o", false, BinaryFormat::kElf},
};

TEST_F(SectionsFixtureTest, SectionsMatchThePeerReaderAndTheBytes) {
  for (const Fixture& fixture : kFixtures) {
    SCOPED_TRACE(fixture.file);
    const std::string bytes = ReadBytes(Path(fixture.file));
    const SectionsResult result = Compute(fixture.file);
    EXPECT_EQ(result.format, fixture.format);
    EXPECT_FALSE(result.error) << *result.error;
    const std::vector<PeerSection> peer = Peer(fixture.file, fixture.format);
    // ELF: the peer lists the null section 0, which is left out.
    const std::size_t skip = fixture.format == BinaryFormat::kElf ? 1 : 0;
    ASSERT_EQ(result.sections.size() + skip, peer.size());
    std::uint64_t first_data = bytes.size(), last_end = 0, dense = 0;
    for (std::size_t i = 0; i < result.sections.size(); ++i) {
      const SectionEntry& got = result.sections[i];
      const PeerSection& want = peer[i + skip];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.slice, want.slice);
      if (want.size > 0) {
        EXPECT_EQ(got.range.offset, want.offset);
      }
      EXPECT_EQ(got.range.size, want.size);
      EXPECT_FALSE(got.range.recorded_size);
      ExpectFiguresOf(bytes, got.range, want.name);
      if (want.size > 0) {
        first_data = std::min(first_data, want.offset);
        last_end = std::max(last_end, want.offset + want.size);
      }
      if (got.range.figures.data_class == DataClass::kCompressed ||
          got.range.figures.data_class == DataClass::kRandom) {
        dense += got.range.size;
      }
    }
    EXPECT_EQ(result.summary.compressed_bytes + result.summary.random_bytes, dense);
    ExpectInsideFile(result, bytes.size());
    ASSERT_TRUE(result.headers);
    ASSERT_TRUE(result.overlay);
    EXPECT_EQ(result.headers->offset, 0u);
    EXPECT_EQ(result.headers->size, first_data);
    ExpectFiguresOf(bytes, *result.headers, "headers");
    ExpectFiguresOf(bytes, *result.overlay, "overlay");
    EXPECT_EQ(result.overlay->offset + result.overlay->size, bytes.size());
    if (fixture.pe_image) {
      // The classic overlay: everything after the last section's raw data.
      EXPECT_EQ(result.overlay->offset, last_end);
    } else if (fixture.format != BinaryFormat::kElf) {
      // Objects and Mach-O files: headers and tables use every byte.
      EXPECT_EQ(result.overlay->size, 0u);
    }
  }
}

TEST_F(SectionsFixtureTest, LongNamesRandomDataAndZeroFill) {
  const SectionsResult pe = Compute("pe64.exe");
  const auto named = [](const SectionsResult& result, const std::string& name) {
    const auto it = std::find_if(result.sections.begin(), result.sections.end(),
                                 [&](const SectionEntry& s) { return s.name == name; });
    return it == result.sections.end() ? nullptr : &*it;
  };
  ASSERT_NE(named(pe, ".long_section_name"), nullptr);  // "/4" in the header
  ASSERT_NE(named(pe, ".debug_info"), nullptr);
  ASSERT_NE(named(pe, ".rndblob"), nullptr);
  EXPECT_EQ(named(pe, ".rndblob")->range.figures.data_class, DataClass::kRandom);
  EXPECT_GE(pe.summary.random_bytes, 16384u);
  ASSERT_NE(named(pe, ".bss"), nullptr);
  EXPECT_EQ(named(pe, ".bss")->range.size, 0u);

  const SectionsResult fat = Compute("fat");
  ASSERT_EQ(fat.slices.size(), 2u);
  EXPECT_EQ(fat.slices[0].arch, "x86_64");
  EXPECT_EQ(fat.slices[1].arch, "arm64");
  const std::uint64_t fat_size = fs::file_size(Path("fat"));
  EXPECT_EQ(fat.slices[1].offset + fat.slices[1].size, fat_size);
  std::size_t random_sections = 0;
  for (const SectionEntry& section : fat.sections) {
    if (section.name == "__DATA,__common") {
      EXPECT_EQ(section.range.size, 0u);
    }
    if (section.name == "__DATA,__rndblob") {
      EXPECT_EQ(section.range.figures.data_class, DataClass::kRandom);
      ++random_sections;
    }
  }
  EXPECT_EQ(random_sections, 2u);
  EXPECT_EQ(fat.summary.random_bytes, 2u * 16384);
}

TEST_F(SectionsFixtureTest, AppendedPayloadIsTheOverlay) {
  std::mt19937 random(7);
  std::string payload(10000, '\0');
  for (char& c : payload) c = static_cast<char>(random() & 0xFF);
  for (const std::string file : {"stripped64.exe", "fat", "macho-x86_64"}) {
    SCOPED_TRACE(file);
    const std::string original = ReadBytes(Path(file));
    const fs::path dropper = Path(file + ".dropper");
    WriteBytes(dropper, original + payload);
    const SectionsResult result = ComputeSections(dropper.string());
    EXPECT_FALSE(result.error);
    ASSERT_TRUE(result.overlay);
    EXPECT_EQ(result.overlay->offset, original.size());
    EXPECT_EQ(result.overlay->size, payload.size());
    EXPECT_EQ(result.overlay->figures.data_class, DataClass::kRandom);
  }
}

// Overwrites `bytes` at `at` with the little-endian `value` of `width` bytes.
void Poke(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>(value >> (8 * i));
}

void PokeBig(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>(value >> (24 - 8 * i));
}

std::uint32_t Peek32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return value;
}

TEST_F(SectionsFixtureTest, RangesPastTheEndAreCutAndSaySo) {
  std::string bytes = ReadBytes(Path("stripped64.exe"));
  // The section header of .idata: SizeOfRawData at +16, PointerToRawData at +20.
  const std::size_t header = bytes.find(std::string(".idata\0\0", 8));
  ASSERT_NE(header, std::string::npos);
  const std::uint32_t pointer = Peek32(bytes, header + 20);
  Poke(bytes, header + 16, 0xFFFFFFFF, 4);
  const std::size_t text = bytes.find(std::string(".text\0\0\0", 8));
  ASSERT_NE(text, std::string::npos);
  Poke(bytes, text + 20, 0xFFFFFF00, 4);
  const fs::path damaged = Path("cut.exe");
  WriteBytes(damaged, bytes);
  const SectionsResult result = ComputeSections(damaged.string());
  ASSERT_FALSE(result.error);
  ExpectInsideFile(result, bytes.size());
  for (const SectionEntry& section : result.sections) {
    if (section.name == ".idata") {
      EXPECT_EQ(section.range.offset, pointer);
      EXPECT_EQ(section.range.size, bytes.size() - pointer);
      EXPECT_EQ(section.range.recorded_size, 0xFFFFFFFFu);
      ExpectFiguresOf(bytes, section.range, ".idata");
    }
    if (section.name == ".text") {
      EXPECT_EQ(section.range.offset, 0xFFFFFF00u);
      EXPECT_EQ(section.range.size, 0u);
      EXPECT_TRUE(section.range.recorded_size);
    }
  }
  ASSERT_TRUE(result.overlay);
  EXPECT_EQ(result.overlay->size, 0u);

  test_support::CapturingConsole capture;
  PrintSections(capture.console(), result);
  EXPECT_NE(capture.Take().out.find("(cut: the header records 4294967295)"), std::string::npos);
}

// Damaged copies: a reason or a cut, never a crash, a hang or a range
// outside the file.
TEST_F(SectionsFixtureTest, DamagedFilesGiveReasonsNotCrashes) {
  const fs::path damaged = Path("damaged");
  const auto check = [&](const std::string& bytes, const std::string& what) {
    SCOPED_TRACE(what);

    WriteBytes(damaged, bytes);
    const SectionsResult result = ComputeSections(damaged.string());
    ExpectInsideFile(result, bytes.size());
    test_support::CapturingConsole capture;
    PrintSections(capture.console(), result);
    return result;
  };
  std::mt19937 random(99);
  for (const std::string file : {"pe32.exe", "coff64.obj", "macho-x86_64", "macho-i386.o", "fat"}) {
    const std::string bytes = ReadBytes(Path(file));
    // Cut at many lengths: every length up to 4 KiB in steps of 13, then
    // every 997 bytes.
    for (std::size_t length = 0; length < bytes.size(); length += length < 4096 ? 13 : 997) {
      check(bytes.substr(0, length), file + " cut at " + std::to_string(length));
    }
    // Random bytes over the headers.
    for (int round = 0; round < 150; ++round) {
      std::string copy = bytes;
      const std::size_t span = std::min<std::size_t>(copy.size(), 1024);
      for (int k = 0; k < 8; ++k) copy[random() % span] = static_cast<char>(random());
      check(copy, file + " overwritten, round " + std::to_string(round));
    }
  }

  const std::string pe = ReadBytes(Path("pe32.exe"));
  const std::uint32_t lfanew = Peek32(pe, 0x3C);
  {
    std::string copy = pe;
    Poke(copy, lfanew + 6, 0xFFFF, 2);  // NumberOfSections
    const SectionsResult result = check(copy, "NumberOfSections 0xFFFF");
    EXPECT_EQ(result.format, BinaryFormat::kPe);
    EXPECT_TRUE(result.error);
  }
  {
    std::string copy = pe;
    Poke(copy, 0x3C, copy.size() + 100, 4);  // e_lfanew past the end: no PE signature
    const SectionsResult result = check(copy, "e_lfanew past the end");
    EXPECT_EQ(result.format, BinaryFormat::kNone);
    EXPECT_TRUE(result.sections.empty());
  }
  {
    std::string copy = pe;
    // The COFF header's optional-header size sends the section table past the end.
    Poke(copy, lfanew + 4 + 16, 0xFFFF, 2);
    const SectionsResult result = check(copy, "section table past the end");
    EXPECT_EQ(result.format, BinaryFormat::kPe);
    EXPECT_TRUE(result.error);
    EXPECT_TRUE(result.sections.empty());
    test_support::CapturingConsole capture;
    PrintSections(capture.console(), result);
    EXPECT_NE(capture.Take().out.find("      - cannot be read as PE: "), std::string::npos);
  }

  const std::string fat = ReadBytes(Path("fat"));
  {
    std::string copy = fat;
    PokeBig(copy, 4, 0xFFFFFFFF);  // 2^32 - 1 slices: the magic of a Java class file
    EXPECT_EQ(check(copy, "2^32 - 1 slices").format, BinaryFormat::kNone);
    PokeBig(copy, 4, 42);  // as many as a fat header may claim: 40 of them zeros
    const SectionsResult result = check(copy, "42 slices");
    EXPECT_EQ(result.format, BinaryFormat::kMachOFat);
    ASSERT_EQ(result.slices.size(), 42u);
    EXPECT_TRUE(result.slices.back().error);
  }
  {
    std::string copy = fat;
    PokeBig(copy, 8 + 20 + 8, static_cast<std::uint32_t>(copy.size()));  // slice 2's offset
    const SectionsResult result = check(copy, "slice past the end");
    EXPECT_FALSE(result.error);
    ASSERT_EQ(result.slices.size(), 2u);
    EXPECT_FALSE(result.slices[0].error);
    ASSERT_TRUE(result.slices[1].error);
    EXPECT_NE(result.slices[1].error->find("slice 1 (arm64) at " + Hex(copy.size())),
              std::string::npos) << *result.slices[1].error;
  }
}

// A 64-bit Mach-O file with one segment of `count` one-byte sections, side
// by side after the load commands.
std::string MachOWithSections(std::uint32_t count) {
  std::string bytes;
  const auto put = [&](std::initializer_list<std::uint64_t> words, int width) {
    for (const std::uint64_t v : words) {
      for (int i = 0; i < width; ++i) bytes += static_cast<char>(v >> (8 * i));
    }
  };
  const auto name = [&](const std::string& text) { bytes += text + std::string(16 - text.size(), '\0'); };
  const std::uint64_t command_size = 72 + 80 * std::uint64_t{count};
  const std::uint64_t data = 32 + command_size;
  // Header: magic, x86-64, object, one load command of command_size bytes.
  put({0xFEEDFACF, 0x01000007, 3, 1, 1, command_size, 0, 0}, 4);
  // LC_SEGMENT_64 "__DATA": vmaddr, vmsize, fileoff, filesize; protections, nsects, flags.
  put({0x19, command_size}, 4);
  name("__DATA");
  put({0, count, data, count}, 8);
  put({7, 7, count, 0}, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    name("__s" + std::to_string(i));
    name("__DATA");
    put({i, 1}, 8);                                 // addr, size
    put({data + i, 0, 0, 0, 0, 0, 0, 0}, 4);        // offset, align, reloff, nreloc, flags, reserved
  }
  return bytes + std::string(count, '\xab');
}

TEST(SectionsLimitsTest, MachOFilesWithMoreSectionsThanTheyCanNumberAreRefusedQuickly) {
  const fs::path dir = MakeScratchDir("sections-limits");
  const struct {
    std::uint32_t count;
    bool refused;
  } cases[] = {{1, false}, {255, false}, {256, true}, {100000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    WriteBytes(dir / "many", MachOWithSections(c.count));
    const SectionsResult result = ComputeSections((dir / "many").string());
    EXPECT_EQ(result.format, BinaryFormat::kMachO);
    EXPECT_EQ(result.error.has_value(), c.refused);
    EXPECT_EQ(result.sections.size(), c.refused ? 0u : c.count);
    if (!c.refused) {
      EXPECT_EQ(result.sections.back().name, "__DATA,__s" + std::to_string(c.count - 1));
      EXPECT_EQ(result.summary.section_bytes, c.count);
    }
  }
  fs::remove_all(dir);
}

TEST(SectionsFormatTest, FormatsByMagic) {
  const auto detect = [](const std::string& bytes) {
    return DetectBinaryFormat(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  };
  const struct {
    std::string bytes;
    BinaryFormat format;
  } cases[] = {
      {"", BinaryFormat::kNone},
      {"M", BinaryFormat::kNone},
      {"MZ", BinaryFormat::kNone},
      {std::string("\x7f" "ELF\x02\x01", 6), BinaryFormat::kElf},
      {std::string("FLE\x7f", 4), BinaryFormat::kNone},
      {std::string("\xfe\xed\xfa\xce", 4), BinaryFormat::kMachO},
      {std::string("\xcf\xfa\xed\xfe", 4), BinaryFormat::kMachO},
      {std::string("\xca\xfe\xba\xbe\x00\x00\x00\x02", 8), BinaryFormat::kMachOFat},
      {std::string("\xca\xfe\xba\xbe\x00\x00\x00\x34", 8), BinaryFormat::kNone},  // Java 8
      {std::string("\xca\xfe\xba\xbf\x00\x00\x00\x02", 8), BinaryFormat::kMachOFat},
      {std::string("\x64\x86\x03\x00", 4) + std::string(136, '\0'), BinaryFormat::kPe},
      {std::string("\x64\x86\x03\x00", 4) + std::string(135, '\0'), BinaryFormat::kNone},
      {std::string("\x00\x00\xff\xff", 4) + std::string(16, '\0'), BinaryFormat::kPe},
      {std::string(64, '\0'), BinaryFormat::kNone},
      {"aab", BinaryFormat::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(detect(c.bytes), c.format) << c.bytes;
}


// ---------------------------------------------------------------------------
// Files as the loader sees them. The fixtures are made here; the section
// lists are checked against table walks written below from the formats'
// documentation, not against the program's readers.

void PutLe(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i));
}

std::string Padded(const std::string& text, std::size_t width) {
  return text + std::string(width - text.size(), '\0');
}

std::string WriteTemp(const fs::path& dir, const std::string& name, const std::string& bytes) {
  WriteBytes(dir / name, bytes);
  return (dir / name).string();
}

struct TableEntry {
  std::string name;  // the raw name field up to its first NUL
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const TableEntry&, const TableEntry&) = default;
};

std::uint64_t Le(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return value;
}

// The PE section table: e_lfanew at 0x3C; at it "PE\0\0" and the 20-byte
// COFF file header (NumberOfSections at +2, SizeOfOptionalHeader at +16);
// after the optional header, NumberOfSections headers of 40 bytes (Name at
// +0, SizeOfRawData at +16, PointerToRawData at +20).
std::vector<TableEntry> WalkPeTable(const std::string& bytes) {
  const std::size_t header = static_cast<std::size_t>(Le(bytes, 0x3C, 4)) + 4;
  const std::size_t count = static_cast<std::size_t>(Le(bytes, header + 2, 2));
  const std::size_t table = header + 20 + static_cast<std::size_t>(Le(bytes, header + 16, 2));
  std::vector<TableEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = table + 40 * i;
    entries.push_back({bytes.substr(at, 8).c_str(), Le(bytes, at + 20, 4), Le(bytes, at + 16, 4)});
  }
  return entries;
}

// The sections of a little-endian 64-bit Mach-O file at `base`: the header
// (32 bytes, ncmds at +16), load commands (cmd, cmdsize), and in each
// LC_SEGMENT_64 (0x19) nsects at +64 and 80-byte section headers from +72
// (sectname +0, segname +16, size +40, offset +48).
std::vector<TableEntry> WalkMachO64(const std::string& bytes, std::size_t base) {
  std::vector<TableEntry> entries;
  const std::size_t ncmds = static_cast<std::size_t>(Le(bytes, base + 16, 4));
  std::size_t at = base + 32;
  for (std::size_t i = 0; i < ncmds; ++i) {
    if (Le(bytes, at, 4) == 0x19) {
      for (std::size_t s = 0; s < Le(bytes, at + 64, 4); ++s) {
        const std::size_t h = at + 72 + 80 * s;
        entries.push_back({bytes.substr(h + 16, 16).c_str() + std::string(",") + bytes.substr(h, 16).c_str(),
                           base + Le(bytes, h + 48, 4), Le(bytes, h + 40, 8)});
      }
    }
    at += static_cast<std::size_t>(Le(bytes, at + 4, 4));
  }
  return entries;
}

std::vector<TableEntry> Listed(const SectionsResult& result) {
  std::vector<TableEntry> entries;
  for (const SectionEntry& section : result.sections) {
    entries.push_back({section.name, section.range.offset,
                       section.range.recorded_size.value_or(section.range.size)});
  }
  return entries;
}

// A PE image: DOS header (e_lfanew 0x40), the COFF header (i386 or x86-64),
// the optional header with 16 data directories, `count` sections of
// `raw_size` bytes each, side by side after the section table.
struct PeImage {
  std::string bytes;
  std::size_t directories = 0;  // file offset of data directory 0
};

PeImage MakePeImage(std::size_t count, bool pe32plus, std::uint32_t raw_size = 64) {
  PeImage image;
  std::string& b = image.bytes;
  b = "MZ" + std::string(0x3A, '\0');
  PutLe(b, 0x40, 4);
  const std::uint16_t optional_size = pe32plus ? 240 : 224;
  const std::size_t table = 0x40 + 24 + optional_size;
  const std::uint64_t data = (table + 40 * count + 0x1FF) / 0x200 * 0x200;
  b += std::string("PE\0\0", 4);
  PutLe(b, pe32plus ? 0x8664 : 0x14C, 2);
  PutLe(b, count, 2);
  PutLe(b, 0, 4);
  PutLe(b, 0, 4);  // no symbol table
  PutLe(b, 0, 4);
  PutLe(b, optional_size, 2);
  PutLe(b, 0x0102, 2);
  const std::size_t optional = b.size();
  std::string o(optional_size, '\0');
  o[0] = 0x0B;
  o[1] = pe32plus ? 0x02 : 0x01;
  const auto poke = [&o](std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) o[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  };
  poke(32, 0x1000, 4);  // SectionAlignment
  poke(36, 0x200, 4);   // FileAlignment
  poke(60, data, 4);    // SizeOfHeaders
  poke(pe32plus ? 108 : 92, 16, 4);  // NumberOfRvaAndSizes
  image.directories = optional + (pe32plus ? 112 : 96);
  b += o;
  for (std::size_t i = 0; i < count; ++i) {
    b += Padded(".s" + std::to_string(i), 8);
    PutLe(b, raw_size, 4);                  // VirtualSize
    PutLe(b, 0x1000 * (i + 1), 4);          // VirtualAddress
    PutLe(b, raw_size, 4);                  // SizeOfRawData
    PutLe(b, data + raw_size * i, 4);       // PointerToRawData
    b += std::string(12, '\0');
    PutLe(b, 0x60000020, 4);
  }
  b.resize(static_cast<std::size_t>(data), '\0');
  std::mt19937 random(static_cast<unsigned>(count));
  for (std::size_t i = 0; i < raw_size * count; ++i) b += static_cast<char>(random());
  return image;
}

// A little-endian 64-bit Mach-O object: one segment of `sections` sections
// of 16 bytes, then `extra` load commands as given, then the data.
std::string MakeMachO(std::size_t sections, const std::vector<std::string>& extra,
                      std::uint32_t cpu = 0x01000007) {
  const std::uint64_t segment_size = 72 + 80 * sections;
  std::uint64_t commands_size = segment_size;
  for (const std::string& command : extra) commands_size += command.size();
  const std::uint64_t data = 32 + commands_size;
  std::string b;
  PutLe(b, 0xFEEDFACF, 4);
  PutLe(b, cpu, 4);
  PutLe(b, 3, 4);
  PutLe(b, 1, 4);  // MH_OBJECT
  PutLe(b, 1 + extra.size(), 4);
  PutLe(b, commands_size, 4);
  PutLe(b, 0, 8);
  PutLe(b, 0x19, 4);
  PutLe(b, segment_size, 4);
  b += Padded("__DATA", 16);
  for (const std::uint64_t v : {std::uint64_t{0}, 16 * sections, data, 16 * sections}) PutLe(b, v, 8);
  for (const std::uint64_t v : {std::uint64_t{7}, std::uint64_t{7}, std::uint64_t{sections}, std::uint64_t{0}}) PutLe(b, v, 4);
  for (std::size_t i = 0; i < sections; ++i) {
    b += Padded("__d" + std::to_string(i), 16);
    b += Padded("__DATA", 16);
    PutLe(b, 16 * i, 8);
    PutLe(b, 16, 8);
    PutLe(b, data + 16 * i, 4);
    b += std::string(28, '\0');
  }
  for (const std::string& command : extra) b += command;
  for (std::size_t i = 0; i < 16 * sections; ++i) b += static_cast<char>(i * 37 + 11);
  return b;
}

// LC_SYMSEG: a load command that the loader steps over by its size.
std::string ObsoleteCommand() {
  std::string c;
  PutLe(c, 0x3, 4);
  PutLe(c, 16, 4);
  PutLe(c, 0, 8);
  return c;
}

// A universal file of `slices` (big-endian fat header, slices at 4 KiB).
std::string MakeFat(const std::vector<std::pair<std::uint32_t, std::string>>& slices,
                    std::vector<std::size_t>& offsets) {
  std::string b;
  const auto put_be = [&b](std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b += static_cast<char>(v >> (8 * i));
  };
  put_be(0xCAFEBABE);
  put_be(static_cast<std::uint32_t>(slices.size()));
  std::size_t at = 4096;
  for (const auto& [cpu, bytes] : slices) {
    offsets.push_back(at);
    put_be(cpu);
    put_be(3);
    put_be(static_cast<std::uint32_t>(at));
    put_be(static_cast<std::uint32_t>(bytes.size()));
    put_be(12);
    at = (at + bytes.size() + 4095) / 4096 * 4096;
  }
  for (std::size_t i = 0; i < slices.size(); ++i) {
    b.resize(offsets[i], '\0');
    b += slices[i].second;
  }
  return b;
}

TEST(SectionsRecognitionTest, OnlyWhatTheLoaderTakesIsAnExecutable) {
  const fs::path dir = MakeScratchDir("sections-recognition");
  std::mt19937 random(5);
  std::string noise(4000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string iso(0x8800, '\0');
  iso.replace(0x8000, 7, "\x01" "CD001\x01");
  std::string coff_no_sections;  // x86-64, no sections, no symbols
  PutLe(coff_no_sections, 0x8664, 2);
  coff_no_sections += std::string(18, '\0');
  std::string coff_table_out = coff_no_sections;
  coff_table_out[2] = 10;  // ten section headers in a 100-byte file
  std::string coff_symbols_out = coff_no_sections;
  coff_symbols_out[8] = 0x10;   // PointerToSymbolTable 0x10
  coff_symbols_out[12] = 0x40;  // 64 symbols of 18 bytes
  std::string import_header("\0\0\xff\xff\0\0\x64\x86", 8);
  import_header += std::string(4, '\0');
  PutLe(import_header, 12, 4);  // SizeOfData
  import_header += std::string(4, '\0') + "f\0x.dll\0";
  std::string dos = "MZ" + std::string(0x3E, '\0');  // e_lfanew 0: "MZ" where the signature would be
  std::string far = "MZ" + std::string(0x3A, '\0');
  PutLe(far, 0x10000, 4);
  const struct {
    const char* what;
    std::string bytes;
    BinaryFormat format;
  } cases[] = {
      {"twenty zero bytes", std::string(20, '\0'), BinaryFormat::kNone},
      {"ISO 9660 image", iso, BinaryFormat::kNone},
      {"MP4", std::string("\0\0\0\x20" "ftypisom\0\0\x02\0isomiso2avc1mp41", 32) + noise, BinaryFormat::kNone},
      {"JPEG 2000", std::string("\0\0\0\x0cjP  \r\n\x87\n", 12) + noise, BinaryFormat::kNone},
      {"icon holding a PNG", std::string("\0\0\1\0\1\0\0\0\0\0\1\0\x20\0", 14) + std::string(8, '\0') +
                                 "\x89PNG\r\n\x1a\n" + noise, BinaryFormat::kNone},
      {"tar", Padded("file.txt", 100) + noise, BinaryFormat::kNone},
      {"DOS program", dos + noise, BinaryFormat::kNone},
      {"MZ, e_lfanew past the end", far + noise.substr(0, 100), BinaryFormat::kNone},
      {"COFF header, section table past the end", coff_table_out + std::string(80, '\0'), BinaryFormat::kNone},
      {"COFF header, symbol table past the end", coff_symbols_out + std::string(80, '\0'), BinaryFormat::kNone},
      {"COFF object without sections", coff_no_sections + noise.substr(0, 100), BinaryFormat::kPe},
      {"import library header", import_header, BinaryFormat::kPe},
      {"PE32 image", MakePeImage(3, false).bytes, BinaryFormat::kPe},
      {"PE32+ image", MakePeImage(3, true).bytes, BinaryFormat::kPe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                              c.bytes.size());
    EXPECT_EQ(DetectBinaryFormat(bytes), c.format);
    const SectionsResult result = ComputeSections(WriteTemp(dir, "file", c.bytes));
    EXPECT_EQ(result.format, c.format);
    EXPECT_FALSE(result.error);
    if (c.format == BinaryFormat::kNone) {
      EXPECT_TRUE(result.sections.empty());
      test_support::CapturingConsole capture;
      PrintSections(capture.console(), result);
      EXPECT_NE(capture.Take().out.find("is not an ELF, PE or Mach-O file."), std::string::npos);
    }
  }
  fs::remove_all(dir);
}

// Faults that Windows tolerates and a stricter reader refuses: every
// section of the table is listed, and a warning names the directory.
TEST(SectionsPeTest, EverySectionOfAnImageThatLoadsIsListed) {
  const fs::path dir = MakeScratchDir("sections-pe");
  const struct {
    const char* what;
    bool pe32plus;
    unsigned directory;
    std::uint32_t rva, size;
    const char* warning;  // after "data directory N (...) at 0x..: "
  } cases[] = {
      {"TLS directory of size 0, PE32", false, 9, 0x1000, 0, "size 0x0, expected 0x18"},
      {"TLS directory of size 0, PE32+", true, 9, 0x2000, 0, "size 0x0, expected 0x28"},
      {"import table at an RVA in no section", true, 1, 0x7FFF0000, 0x28, "RVA 0x7fff0000 lies in no section"},
      {"debug directory at an RVA in no section", false, 6, 0x00500000, 0x1c, "RVA 0x500000 lies in no section"},
      {"export table at an RVA in no section", true, 0, 0x123456, 0x28, "RVA 0x123456 lies in no section"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PeImage image = MakePeImage(5, c.pe32plus);
    const std::size_t entry = image.directories + 8 * c.directory;
    Poke(image.bytes, entry, c.rva, 4);
    Poke(image.bytes, entry + 4, c.size, 4);
    const SectionsResult result = ComputeSections(WriteTemp(dir, "image.exe", image.bytes));
    EXPECT_EQ(result.format, BinaryFormat::kPe);
    EXPECT_FALSE(result.error) << *result.error;
    EXPECT_EQ(Listed(result), WalkPeTable(image.bytes));
    ASSERT_EQ(result.warnings.size(), 1u);
    const std::string where = "data directory " + std::to_string(c.directory);
    EXPECT_EQ(result.warnings[0].rfind(where, 0), 0u) << result.warnings[0];
    EXPECT_NE(result.warnings[0].find(") at " + Hex(entry) + ": " + c.warning), std::string::npos)
        << result.warnings[0];
    for (const SectionEntry& section : result.sections) {
      ExpectFiguresOf(image.bytes, section.range, section.name);
    }
    // One line each on the console, a list in JSON.
    test_support::CapturingConsole capture;
    PrintSections(capture.console(), result);
    EXPECT_NE(capture.Take().out.find("\n      - warning: " + result.warnings[0] + "\n"),
              std::string::npos);
    std::string document;
    JsonWriter json([&document](std::string_view text) { document += text; });
    WriteSectionsJson(json, result);
    json.Finish();
    const nlohmann::json parsed = nlohmann::json::parse(document);
    EXPECT_EQ(parsed["warnings"], nlohmann::json::array({result.warnings[0]}));
  }
  {
    SCOPED_TRACE("65535 sections behind a PE signature");
    const PeImage image = MakePeImage(0xFFFF, false, 16);
    const SectionsResult result = ComputeSections(WriteTemp(dir, "many.exe", image.bytes));
    EXPECT_EQ(result.format, BinaryFormat::kPe);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.sections.size(), 0xFFFFu);
    EXPECT_TRUE(Listed(result) == WalkPeTable(image.bytes));
    EXPECT_EQ(result.summary.section_bytes, 16u * 0xFFFF);
  }
  fs::remove_all(dir);
}

TEST(SectionsMachOTest, AnObsoleteLoadCommandKeepsEverySection) {
  const fs::path dir = MakeScratchDir("sections-macho");
  const std::string object = MakeMachO(3, {ObsoleteCommand()});
  const std::size_t obsolete_at = 32 + 72 + 80 * 3;
  {
    const SectionsResult result = ComputeSections(WriteTemp(dir, "object.o", object));
    EXPECT_EQ(result.format, BinaryFormat::kMachO);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(Listed(result), WalkMachO64(object, 0));
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("load command 1 is at " + Hex(obsolete_at)), std::string::npos)
        << result.warnings[0];
    for (const SectionEntry& section : result.sections) {
      ExpectFiguresOf(object, section.range, section.name);
    }
  }
  {
    std::vector<std::size_t> offsets;
    const std::string fat = MakeFat({{0x01000007, object}, {0x0100000C, MakeMachO(2, {ObsoleteCommand()}, 0x0100000C)}},
                                    offsets);
    const SectionsResult result = ComputeSections(WriteTemp(dir, "fat", fat));
    EXPECT_EQ(result.format, BinaryFormat::kMachOFat);
    EXPECT_FALSE(result.error);
    ASSERT_EQ(result.slices.size(), 2u);
    std::vector<TableEntry> want = WalkMachO64(fat, offsets[0]);
    for (const TableEntry& entry : WalkMachO64(fat, offsets[1])) want.push_back(entry);
    EXPECT_EQ(Listed(result), want);
    for (const SliceEntry& slice : result.slices) EXPECT_FALSE(slice.error);
    ASSERT_EQ(result.warnings.size(), 2u);
    EXPECT_EQ(result.warnings[0].rfind("slice 0 (x86_64)", 0), 0u) << result.warnings[0];
    EXPECT_NE(result.warnings[1].find("load command 1 is at " + Hex(offsets[1] + 32 + 72 + 80 * 2)),
              std::string::npos) << result.warnings[1];
  }
  fs::remove_all(dir);
}

TEST(SectionsMessagesTest, ErrorsNameTheStructureItsOffsetAndWhatWasExpected) {
  const fs::path dir = MakeScratchDir("sections-messages");
  const PeImage pe = MakePeImage(6, false);
  const std::size_t table = 0x40 + 24 + 224;
  const std::string macho = MakeMachO(2, {});
  std::string zero_cmdsize = macho;
  Poke(zero_cmdsize, 32 + 4, 0, 4);
  std::string fat_cut;
  {
    std::vector<std::size_t> offsets;
    fat_cut = MakeFat({{0x01000007, macho}}, offsets).substr(0, 20);
  }
  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"PE cut inside its section table", pe.bytes.substr(0, table + 100),
       "section table at " + Hex(table) + " needs 0xf0 bytes; the file has 0x64 left"},
      {"Mach-O cut inside its load commands", macho.substr(0, 100),
       "load commands at 0x20 needs " + Hex(72 + 160) + " bytes; the file has 0x44 left"},
      {"Mach-O load command of size 0", zero_cmdsize,
       "load command 0 at 0x20: cmdsize 0x0, expected 0x8 to " + Hex(72 + 160) + " (the rest of sizeofcmds)"},
      {"fat file cut inside its slice table", fat_cut,
       "fat slice table at 0x8 needs 0x14 bytes; the file has 0xc left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SectionsResult result = ComputeSections(WriteTemp(dir, "damaged", c.bytes));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, c.error);
    EXPECT_TRUE(result.sections.empty());
  }
  fs::remove_all(dir);
}

TEST(SectionsCoffTest, AnObjectWithoutSectionsCountsItsHeaderAsUsed) {
  const fs::path dir = MakeScratchDir("sections-coff");
  std::string object;
  PutLe(object, 0x8664, 2);
  object += std::string(18, '\0');
  const std::string tail(100, '\x5a');
  const SectionsResult result = ComputeSections(WriteTemp(dir, "empty.obj", object + tail));
  EXPECT_EQ(result.format, BinaryFormat::kPe);
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(result.sections.empty());
  ASSERT_TRUE(result.headers);
  ASSERT_TRUE(result.overlay);
  EXPECT_EQ(result.headers->offset, 0u);
  EXPECT_EQ(result.headers->size, 20u);
  EXPECT_EQ(result.overlay->offset, 20u);
  EXPECT_EQ(result.overlay->size, 100u);
  fs::remove_all(dir);
}

TEST(SectionsMachOTest, MillionsOfLoadCommandsAreRefusedWithTheirCount) {
  const fs::path dir = MakeScratchDir("sections-commands");
  const auto tiny = [](std::size_t count) {
    std::string commands;
    commands.reserve(8 * count);
    for (std::size_t i = 0; i < count; ++i) {
      PutLe(commands, 0x7FFF0000, 4);  // a command nobody knows, stepped over by its size
      PutLe(commands, 8, 4);
    }
    return commands;
  };
  {
    // As many as are read: listed.
    std::string object = MakeMachO(1, {tiny(65535)});
    Poke(object, 16, 65536, 4);  // ncmds: the segment and the tiny ones
    const SectionsResult result = ComputeSections(WriteTemp(dir, "many", object));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(Listed(result), WalkMachO64(object, 0));
  }
  {
    // 2^21 + 1 commands in 16 MiB: refused with the count, before any is read.
    std::string object = MakeMachO(1, {tiny(2 << 20)});
    Poke(object, 16, (2 << 20) + 1, 4);
    const SectionsResult result = ComputeSections(WriteTemp(dir, "millions", object));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error, "Mach-O header at 0x0 declares 2097153 load commands; at most 65536 are read");
    EXPECT_TRUE(result.sections.empty());
  }
  fs::remove_all(dir);
}

// An ELF file whose section names each run for a mebibyte (every header
// names offset 1 of one long string): the names are kept whole up to 16 MiB
// in all, later ones cut to 64 bytes with a warning, and every section is
// still listed. Without the bound, 10,000 such headers in 2 MB asked for
// 10 GB.
TEST(SectionsElfTest, NamesThatRunForMegabytesAreCutPastTheBudget) {
  const fs::path dir = MakeScratchDir("sections-long-names");
  constexpr std::size_t kSections = 40, kNameLength = 1 << 20;
  const std::string names = std::string(1, '\0') + std::string(kNameLength, 'A') + '\0';
  const std::size_t table = 64 + names.size() + 8 - (64 + names.size()) % 8;
  std::string elf = "\x7f" "ELF";
  elf += std::string{2, 1, 1, 0};  // ELF64, little-endian, version 1
  elf += std::string(8, '\0');
  PutLe(elf, 1, 2);    // e_type ET_REL
  PutLe(elf, 62, 2);   // e_machine x86-64
  PutLe(elf, 1, 4);    // e_version
  PutLe(elf, 0, 8);    // e_entry
  PutLe(elf, 0, 8);    // e_phoff
  PutLe(elf, table, 8);  // e_shoff
  PutLe(elf, 0, 4);    // e_flags
  PutLe(elf, 64, 2);   // e_ehsize
  PutLe(elf, 0, 2);    // e_phentsize
  PutLe(elf, 0, 2);    // e_phnum
  PutLe(elf, 64, 2);   // e_shentsize
  PutLe(elf, kSections + 2, 2);  // e_shnum: null, the sections, the name table
  PutLe(elf, kSections + 1, 2);  // e_shstrndx
  elf += names;
  elf.resize(table, '\0');
  const auto header = [&](std::uint32_t name, std::uint32_t type, std::uint64_t offset, std::uint64_t size) {
    PutLe(elf, name, 4);
    PutLe(elf, type, 4);
    PutLe(elf, 0, 8);  // flags
    PutLe(elf, 0, 8);  // address
    PutLe(elf, offset, 8);
    PutLe(elf, size, 8);
    PutLe(elf, 0, 4);  // link
    PutLe(elf, 0, 4);  // info
    PutLe(elf, 1, 8);  // alignment
    PutLe(elf, 0, 8);  // entry size
  };
  header(0, 0, 0, 0);
  for (std::size_t i = 0; i < kSections; ++i) header(1, 1 /* SHT_PROGBITS */, 64, 16);
  header(0, 3 /* SHT_STRTAB */, 64, names.size());
  const SectionsResult result = ComputeSections(WriteTemp(dir, "long-names.elf", elf));
  EXPECT_FALSE(result.error);
  ASSERT_EQ(result.sections.size(), kSections + 1);
  for (std::size_t i = 0; i < kSections; ++i) {
    // 16 names of 1 MiB fill the budget; the rest are cut.
    EXPECT_EQ(result.sections[i].name, std::string(i < 16 ? kNameLength : 64, 'A')) << i;
  }
  EXPECT_EQ(result.warnings,
            std::vector<std::string>{"24 section names cut to their first 64 bytes (the first: section 17): "
                                     "names are kept whole up to 16777216 bytes in all"});
  fs::remove_all(dir);
}

// A file cut short while its sections are counted: the sizes are the bytes
// counted and the header's value is kept as recorded_size.
TEST(SectionsMeasureTest, AFileCutWhileItIsReadReportsWhatWasMeasured) {
  const fs::path dir = MakeScratchDir("sections-cut");
  const PeImage image = MakePeImage(4, true, 4096);
  const std::string path = WriteTemp(dir, "image.exe", image.bytes);
  InputFile file(path);
  SectionsPlan plan = PlanSections(file, BinaryFormat::kPe, image.bytes.size());
  ASSERT_EQ(plan.sections.size(), 4u);
  // The last two sections lie past the point where the file was "cut".
  const std::uint64_t cut = plan.extents[2].offset + 1000;
  const SectionsResult result = MeasurePlan(plan, [&](std::size_t i, ByteHistogram& histogram) {
    const SectionExtent& extent = plan.extents[i];
    for (std::uint64_t at = extent.offset; at < extent.offset + extent.size && at < cut; ++at) {
      ++histogram.counts[static_cast<unsigned char>(image.bytes[at])];
    }
  });
  ASSERT_EQ(result.sections.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const MeasuredRange& range = result.sections[i].range;
    const std::uint64_t counted = i < 2 ? 4096 : i == 2 ? 1000 : 0;
    EXPECT_EQ(range.size, counted);
    if (counted == 4096) {
      EXPECT_FALSE(range.recorded_size);
    } else {
      EXPECT_EQ(range.recorded_size, 4096u);
    }
    ExpectFiguresOf(image.bytes.substr(0, cut), range, result.sections[i].name, false);
  }
  EXPECT_EQ(result.summary.section_bytes, 2u * 4096 + 1000);
  fs::remove_all(dir);
}

// High-entropy ranges are read a second time for the battery's sums, within
// a budget: past it, a range keeps the class of its counts and no p value.
TEST(SectionsMeasureTest, TheBatteryRereadsHighEntropyRangesWithinItsBudget) {
  const fs::path dir = MakeScratchDir("sections-battery");
  // 16 KiB of seeded random bytes, and a PE-like plan of four sections over
  // it by hand: three of 4 KiB of random bytes, one of a ramp 0..255 (even
  // counts, so high entropy; its bits are not uniform).
  std::string bytes = test_support::Seeded(31).Bytes(12288);
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>(i % 256));
  const std::string path = WriteTemp(dir, "sections.bin", bytes);
  for (const std::uint64_t budget : {std::uint64_t{1} << 20, std::uint64_t{8192}}) {
    SCOPED_TRACE(budget);
    InputFile file(path);
    SectionsPlan plan;
    plan.result.path = path;
    for (std::size_t i = 0; i < 4; ++i) {
      LaidOutSection section;
      section.index = i + 1;
      section.name = "s" + std::to_string(i);
      section.recorded = {4096 * (i == 3 ? 3 : i), 4096};
      plan.sections.push_back(section);
      plan.extents.push_back(section.recorded);
    }
    // The ramp comes last in the file but first to be measured past the
    // budget: order it third.
    std::swap(plan.sections[2], plan.sections[3]);
    std::swap(plan.extents[2], plan.extents[3]);
    const SectionsResult result = MeasurePlan(
        plan,
        [&](std::size_t i, ByteHistogram& histogram) {
          histogram = CountHere(bytes, plan.extents[i].offset, plan.extents[i].size);
        },
        RereadSums(file, plan.extents, budget));
    ASSERT_EQ(result.sections.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const MeasuredRange& range = result.sections[i].range;
      // Within the budget: the battery's verdict; past it (the 8 KiB budget
      // covers two sections), the counts' class and no p value.
      const bool within = budget > 8192 || i < 2;
      EXPECT_EQ(range.uniformity_p.has_value(), within);
      if (!within) {
        EXPECT_EQ(range.figures.data_class, DataClass::kRandom);
        continue;
      }
      ExpectFiguresOf(bytes, range, result.sections[i].name);
      const bool ramp = result.sections[i].name == "s3";
      EXPECT_EQ(range.figures.data_class, ramp ? DataClass::kCompressed : DataClass::kRandom);
    }
  }
  fs::remove_all(dir);
}

// A file cut short after its size was taken and before its headers are
// read: a read error, never a mapping that the cut turns into SIGBUS, and
// never a layout made from what is left.
TEST(SectionsMeasureTest, AFileCutBeforeItsHeadersAreReadIsAReadError) {
  const fs::path dir = MakeScratchDir("sections-cut-headers");
  const struct {
    const char* what;
    std::string bytes;
    BinaryFormat format;
    std::size_t keep;
  } cases[] = {
      {"PE image", MakePeImage(40, true).bytes, BinaryFormat::kPe, 0x200},
      {"Mach-O object", MakeMachO(40, {}), BinaryFormat::kMachO, 0x200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = WriteTemp(dir, "cut", c.bytes);
    InputFile file(path);
    const std::optional<std::uint64_t> size = file.ProbeFileSize();
    ASSERT_EQ(size, c.bytes.size());
    fs::resize_file(path, c.keep);
    try {
      PlanSections(file, c.format, *size);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind, FailureKind::kReadError);
      EXPECT_EQ(failure.subject, path);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace skorvan
