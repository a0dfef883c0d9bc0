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
#include "formats/sections.h"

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
#include "formats/sections_console.h"
#include "formats/sections_json.h"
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
void ExpectFiguresOf(const std::string& bytes, const MeasuredRange& range, const std::string& what) {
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
  EXPECT_EQ(range.figures.data_class, ClassifyCounts(counts));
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
    Poke(copy, 0x3C, copy.size() + 100, 4);  // e_lfanew past the end
    const SectionsResult result = check(copy, "e_lfanew past the end");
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
    PokeBig(copy, 4, 42);  // as many as a fat header may claim, in a file too short
    const SectionsResult result = check(copy, "42 slices");
    EXPECT_EQ(result.format, BinaryFormat::kMachOFat);
    EXPECT_TRUE(result.error);
  }
  {
    std::string copy = fat;
    PokeBig(copy, 8 + 20 + 8, static_cast<std::uint32_t>(copy.size()));  // slice 2's offset
    const SectionsResult result = check(copy, "slice past the end");
    EXPECT_TRUE(result.error);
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
      {"MZ", BinaryFormat::kPe},
      {std::string("\x7f" "ELF\x02\x01", 6), BinaryFormat::kElf},
      {std::string("FLE\x7f", 4), BinaryFormat::kNone},
      {std::string("\xfe\xed\xfa\xce", 4), BinaryFormat::kMachO},
      {std::string("\xcf\xfa\xed\xfe", 4), BinaryFormat::kMachO},
      {std::string("\xca\xfe\xba\xbe\x00\x00\x00\x02", 8), BinaryFormat::kMachOFat},
      {std::string("\xca\xfe\xba\xbe\x00\x00\x00\x34", 8), BinaryFormat::kNone},  // Java 8
      {std::string("\xca\xfe\xba\xbf\x00\x00\x00\x02", 8), BinaryFormat::kMachOFat},
      {std::string("\x64\x86\x03\x00", 4) + std::string(60, '\0'), BinaryFormat::kPe},
      {"aab", BinaryFormat::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(detect(c.bytes), c.format) << c.bytes;
}

}  // namespace
}  // namespace skorvan
