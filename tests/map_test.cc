// SPDX-License-Identifier: Apache-2.0
// The entropy map: block figures against an independent computation, block
// size words and defaults, the classes and region edges on fixtures made
// from pieces of known kind (compressor and cipher output made here by the
// tools themselves), the same map through a pipe, and the page's bounds.
//
// Needs gzip, bzip2, xz-utils, zstd, openssl and binutils (scripts/install-deps).
// The compressor and cipher output is made once per build folder
// (map-fixture-sources/ in the tests' build folder).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "app/run.h"
#include "io/file_source.h"
#include "io/record_spill.h"
#include "core/randomness.h"
#include "map/block_measure.h"
#include "map/entropy_map.h"
#include "map/map_json.h"
#include "map/map_page.h"
#include "map/region_queue.h"
#include "tests/program_runner.h"
#include "tests/test_support.h"

namespace skorvan {
namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::Seeded;
using test_support::WriteBytes;

// Text of made-up words from a fixed set of syllables, with punctuation and
// lines: about 4.3 bits per byte, and it compresses as prose does.
std::string MakeText(std::size_t n, std::uint64_t seed) {
  static const char* kSyllables[] = {"ta", "re", "on", "ing", "st", "pa", "lo", "mi", "ve", "en",
                                     "th", "er", "an", "qu", "is", "or", "du", "se", "ka", "ne",
                                     "ri", "co", "al", "at", "le", "pro", "ment", "de", "su", "ba"};
  Seeded random(seed);
  std::string text;
  std::size_t line = 0;
  while (text.size() < n) {
    const std::uint64_t r = random.Next();
    const int syllables = 1 + static_cast<int>(r % 3) + static_cast<int>((r >> 8) % 2);
    std::string word;
    for (int s = 0; s < syllables; ++s) word += kSyllables[(r >> (16 + 5 * s)) % 30];
    if ((r >> 40) % 9 == 0) word[0] = static_cast<char>(word[0] - 32);
    text += word;
    line += word.size() + 1;
    const std::uint64_t end = (r >> 48) % 16;
    text += end == 0 ? ". " : end == 1 ? ", " : " ";
    if (line > 70) {
      text += '\n';
      line = 0;
    }
  }
  text.resize(n);
  return text;
}

// Runs a shell command; fails the test when it does not end with status 0.
void Shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The entropy, chi-square p and class of a block, computed here from its
// bytes: -sum p log2 p, Boost.Math's chi-square tail with 255 degrees of
// freedom.
struct Independent {
  double entropy, p;
};
Independent Measure(std::string_view bytes) {
  std::array<double, 256> counts{};
  for (const char c : bytes) counts[static_cast<std::uint8_t>(c)] += 1;
  const double n = static_cast<double>(bytes.size());
  double entropy = 0, chi = 0;
  for (const double c : counts) {
    if (c > 0) entropy -= c / n * std::log2(c / n);
    chi += (c - n / 256) * (c - n / 256) / (n / 256);
  }
  const boost::math::chi_squared distribution(255);
  return {entropy, boost::math::cdf(boost::math::complement(distribution, chi))};
}

// The map of `path` as the JSON renderer writes it.
nlohmann::json MapJson(const std::string& path, std::optional<std::uint64_t> block_size) {
  std::string text;
  JsonWriter json([&](std::string_view s) { text += s; });
  MapJsonCommand(json, {path, block_size, std::nullopt, {}});
  json.Finish();
  return nlohmann::json::parse(text);
}

// Checks the document's shape: blocks and regions tile [0, size) in order,
// the summary adds up to the size.
void ExpectTiles(const nlohmann::json& map) {
  const std::uint64_t size = map["size"];
  std::uint64_t at = 0;
  for (const auto& block : map["blocks"]) {
    ASSERT_EQ(block["offset"].get<std::uint64_t>(), at);
    at += block["length"].get<std::uint64_t>();
  }
  EXPECT_EQ(at, size);
  at = 0;
  for (const auto& region : map["regions"]) {
    ASSERT_EQ(region["start"].get<std::uint64_t>(), at);
    EXPECT_EQ(region["end"].get<std::uint64_t>() - at, region["length"].get<std::uint64_t>());
    at = region["end"];
  }
  EXPECT_EQ(at, size);
  std::uint64_t summed = 0;
  for (const auto& [name, bytes] : map["summary"].items()) summed += bytes.get<std::uint64_t>();
  EXPECT_EQ(summed, size);
}

TEST(MapBlockSizeTest, ReadsBlockWords) {
  const struct {
    const char* word;
    std::optional<std::uint64_t> expected;
  } kCases[] = {
      {"64", 64},           {"4096", 4096},        {"1K", 1024},
      {"64K", 65536},       {"3M", 3u << 20},      {"1G", 1u << 30},
      {"1073741824", 1u << 30}, {"100", 100},      {"0", std::nullopt},
      {"63", std::nullopt}, {"1073741825", std::nullopt}, {"2G", std::nullopt},
      {"1025M", std::nullopt}, {"-64", std::nullopt}, {"+64", std::nullopt},
      {" 64", std::nullopt}, {"64 ", std::nullopt}, {"", std::nullopt},
      {"K", std::nullopt},  {"4k", std::nullopt},  {"4KB", std::nullopt},
      {"4.5K", std::nullopt}, {"0x40", std::nullopt},
      {"99999999999999999999999999", std::nullopt}, {"18446744073709551680", std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ParseMapBlockSize(c.word), c.expected) << '"' << c.word << '"';
  }
}

TEST(MapPageTest, TickStepsArePowersOfTwoGivingAtMostEightSteps) {
  const struct {
    std::uint64_t total, step;
  } kCases[] = {{0, 1}, {1, 1}, {8, 1}, {9, 2}, {24456, 4096}, {32768, 4096}, {32769, 8192},
                {std::uint64_t{1} << 30, std::uint64_t{1} << 27}, {0x5207bf, 0x100000}};
  for (const auto& c : kCases) EXPECT_EQ(MapTickStep(c.total), c.step) << c.total;
}

TEST(MapBlockSizeTest, DefaultGivesAtMost4096Blocks) {
  const struct {
    std::optional<std::uint64_t> size;
    std::uint64_t expected;
  } kCases[] = {
      {std::nullopt, 65536},  // a pipe
      {0, 1024},          {1, 1024},
      {4096 * 1024, 1024},  {4096 * 1024 + 1, 2048},
      {std::uint64_t{1} << 30, std::uint64_t{1} << 18},
      {std::uint64_t{5} << 30, std::uint64_t{1} << 21},
      {std::uint64_t{1} << 50, std::uint64_t{1} << 30},  // capped at 1 GiB
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(DefaultMapBlockSize(c.size), c.expected) << c.size.value_or(0);
  }
}

class MapTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test_support::MakeScratchDir("map"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(MapTest, BlockFiguresMatchAnIndependentComputation) {
  // Random, text and sparse bytes, a length that leaves a short last block,
  // and block sizes on both counting paths (short blocks, and blocks
  // gathered across the 256 KiB reads).
  Seeded random(7);
  std::string bytes = random.Bytes(300000) + MakeText(200000, 3) + std::string(70000, '\0');
  for (std::size_t i = 0; i < 50000; ++i) bytes += static_cast<char>(random.Next() % 3 == 0 ? 9 : 0);
  bytes += random.Bytes(1234);
  WriteBytes(dir_ / "mixed.bin", bytes);
  for (const std::uint64_t block : {64u, 1000u, 4096u, 65536u, 100000u, 300000u}) {
    SCOPED_TRACE("block " + std::to_string(block));
    const nlohmann::json map = MapJson((dir_ / "mixed.bin").string(), block);
    ExpectTiles(map);
    EXPECT_EQ(map["block_size"].get<std::uint64_t>(), block);
    ASSERT_EQ(map["blocks"].size(), (bytes.size() + block - 1) / block);
    for (const auto& b : map["blocks"]) {
      const std::uint64_t offset = b["offset"], length = b["length"];
      EXPECT_EQ(length, std::min<std::uint64_t>(block, bytes.size() - offset));
      const Independent expected = Measure(std::string_view(bytes).substr(offset, length));
      EXPECT_NEAR(b["entropy"].get<double>(), expected.entropy, 1e-9) << offset;
      EXPECT_NEAR(b["chi_square_p"].get<double>(), expected.p, 1e-9 + 1e-6 * expected.p)
          << offset;
    }
  }
}

TEST_F(MapTest, RegionFiguresComeFromTheirBlocksAndSummedCounts) {
  // 16 KiB of zeros, then 64 KiB of random bytes: two regions at 4 KiB.
  Seeded random(11);
  const std::string bytes = std::string(16384, '\0') + random.Bytes(65536);
  WriteBytes(dir_ / "two.bin", bytes);
  const nlohmann::json map = MapJson((dir_ / "two.bin").string(), 4096);
  ExpectTiles(map);
  ASSERT_EQ(map["regions"].size(), 2u);
  const auto& zeros = map["regions"][0];
  EXPECT_EQ(zeros["class"], "constant");
  EXPECT_EQ(zeros["entropy"].get<double>(), 0.0);
  EXPECT_EQ(zeros["end"].get<std::uint64_t>(), 16384u);
  const auto& rest = map["regions"][1];
  EXPECT_EQ(rest["class"], "random");
  double sum = 0, low = 8, high = 0;
  for (std::size_t i = 4; i < 20; ++i) {
    const double e = map["blocks"][i]["entropy"];
    sum += e;
    low = std::min(low, e);
    high = std::max(high, e);
  }
  EXPECT_NEAR(rest["entropy"].get<double>(), sum / 16, 1e-12);
  EXPECT_EQ(rest["entropy_min"].get<double>(), low);
  EXPECT_EQ(rest["entropy_max"].get<double>(), high);
  EXPECT_NEAR(rest["chi_square_p"].get<double>(), Measure(bytes.substr(16384)).p, 1e-9);
  EXPECT_EQ(map["summary"]["constant"].get<std::uint64_t>(), 16384u);
  EXPECT_EQ(map["summary"]["random"].get<std::uint64_t>(), 65536u);
}

// A block's class is ClassifyCounts's of its counts, on both of the map's
// ways: the thresholds made once, and ClassifyCounts itself for figures
// within the margin of a threshold.
TEST(MapClassTest, BlocksAreClassedAsClassifyCountsClassesTheirCounts) {
  // The margins hold what they must: the statistic's threshold lies
  // between the two sides' p values, so any figure outside the margin is
  // on the same side for both.
  const double from = BlockMeasure::CompressedFrom();
  EXPECT_LT(*ChiSquareUpperTail(from * (1 + ClassMargin::kChiSquareShare)), kCompressedPBelow);
  EXPECT_GE(*ChiSquareUpperTail(from * (1 - ClassMargin::kChiSquareShare)), kCompressedPBelow);

  // Blocks of every class and of lengths on both sides of the thresholds:
  // random bytes (random, and at times compressed), random bytes with a
  // bias, text, sparse bytes and a few values, short last blocks.
  Seeded random(21);
  std::size_t compared = 0;
  std::array<int, kDataClassCount> seen{};
  for (const std::uint64_t block_size : {64u, 100u, 1024u, 4096u, 70000u}) {
    const BlockMeasure measure(block_size);
    for (int trial = 0; trial < 300; ++trial) {
      const std::uint64_t length = trial % 7 == 0 ? 1 + random.Next() % block_size : block_size;
      std::string bytes = random.Bytes(length);
      const int kind = trial % 6;
      for (char& c : bytes) {
        const auto v = static_cast<std::uint8_t>(c);
        if (kind == 1) c = static_cast<char>(v % (2 + trial % 40));   // a few values
        if (kind == 2 && v < 90) c = static_cast<char>(v & 0x0F);  // biased
        if (kind == 3 && v < 8) c = static_cast<char>(v >> 1);     // slightly biased
        if (kind == 4) c = static_cast<char>(v < 250 ? 0 : v);     // sparse
      }
      if (kind == 5) bytes = MakeText(length, static_cast<std::uint64_t>(trial));
      std::array<std::uint32_t, 256> counts{};
      ByteHistogram histogram;
      std::uint64_t sum_of_squares = 0;
      for (const char c : bytes) ++counts[static_cast<std::uint8_t>(c)];
      for (std::size_t v = 0; v < 256; ++v) {
        histogram.counts[v] = counts[v];
        sum_of_squares += std::uint64_t{counts[v]} * counts[v];
      }
      MapBlock block;
      measure.Measure(counts, length, sum_of_squares, block);
      const DataClass expected = *ClassifyCounts(histogram);
      EXPECT_EQ(block.data_class, expected) << block_size << " " << length << " " << kind;
      ++seen[static_cast<std::size_t>(expected)];
      // Figures on a threshold (as a rounding could put them) are decided
      // on the counts, not on the figures.
      for (const double entropy : {kLowEntropyBelow, HighEntropyThreshold(length)}) {
        EXPECT_EQ(measure.Classify(counts, length, false, entropy, block.chi_square), expected);
      }
      if (block.entropy >= HighEntropyThreshold(length) + ClassMargin::kEntropy) {
        EXPECT_EQ(measure.Classify(counts, length, false, block.entropy, from), expected);
      }
      ++compared;
    }
  }
  EXPECT_EQ(compared, 1500u);
  // Every class that counts can give was met (`structure` is given by the
  // map to a container's header, never by counts).
  for (std::size_t k = 0; k < seen.size(); ++k) {
    if (static_cast<DataClass>(k) == DataClass::kStructure) continue;
    EXPECT_GT(seen[k], 0) << DataClassName(static_cast<DataClass>(k));
  }
}

// A fixture made of pieces of known kind, each a whole number of blocks,
// neighbours of different classes.
struct Piece {
  std::string kind;
  std::string expected_class;
  std::size_t length;  // bytes
};

class MapFixtureTest : public ::testing::Test {
 protected:
  // The pieces' sources are made once per build folder and kept there, so
  // that the test processes (one a case under ctest) share them: made in a
  // scratch folder, then renamed into place (a process that loses the race
  // uses the winner's). Each case writes its own fixture in its own folder.
  static void SetUpTestSuite() {
    const fs::path cache = SKORVAN_MAP_FIXTURE_CACHE;
    if (!fs::exists(cache / "complete")) {
      fs::create_directories(cache.parent_path());
      const fs::path d = test_support::MakeScratchDir("map-sources");
      MakeSources(d);
      WriteBytes(d / "complete", "");
      std::error_code ignored;
      fs::rename(d, cache, ignored);
      if (ignored) fs::remove_all(d);
    }
    sources_ = new fs::path(cache);
    dir_ = new fs::path(test_support::MakeScratchDir("map-fixture"));
  }
  static void MakeSources(const fs::path& d) {
    WriteBytes(d / "text", MakeText(3 << 20, 5));
    const std::string t = (d / "text").string();
    Shell("gzip -9 -c '" + t + "' > '" + (d / "gzip").string() + "'");
    Shell("bzip2 -9 -c '" + t + "' > '" + (d / "bzip2").string() + "'");
    Shell("xz -2 -c '" + t + "' > '" + (d / "xz").string() + "'");
    Shell("zstd -q -9 -c '" + t + "' > '" + (d / "zstd").string() + "'");
    Shell("openssl enc -aes-256-ctr -K "
          "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f -iv "
          "0f0e0d0c0b0a09080706050403020100 -in '" + t + "' -out '" + (d / "aes").string() + "'");
    // Machine code: the .text section of a large program that the build
    // itself needs.
    Shell("objcopy -O binary --only-section=.text \"$(command -v cmake)\" '" +
          (d / "code").string() + "'");
    WriteBytes(d / "random", Seeded(42).Bytes(1 << 20));
    Seeded sparse(9);
    std::string low;
    for (int i = 0; i < (1 << 20); ++i) {
      const std::uint64_t r = sparse.Next() % 16;
      low += static_cast<char>(r < 13 ? 0 : r < 15 ? 1 : 0x80);
    }
    WriteBytes(d / "low", low);
  }
  static void TearDownTestSuite() {
    if (std::getenv("SKORVAN_KEEP_FIXTURES") == nullptr) fs::remove_all(*dir_);
    delete dir_;
    delete sources_;
  }

  static std::string PieceBytes(const Piece& piece) {
    if (piece.kind == "zeros") return std::string(piece.length, '\0');
    if (piece.kind == "ff") return std::string(piece.length, '\xff');
    std::string source = ReadBytes(*sources_ / piece.kind);
    // Compressor output is taken from its middle, away from the headers.
    const std::size_t from = source.size() >= piece.length + 65536 ? 65536 : 0;
    EXPECT_GE(source.size(), from + piece.length) << piece.kind;
    return source.substr(from, piece.length);
  }

  // Writes the pieces one after another; returns the path.
  static std::string Build(const std::string& name, const std::vector<Piece>& pieces) {
    std::string bytes;
    for (const Piece& piece : pieces) bytes += PieceBytes(piece);
    WriteBytes(*dir_ / name, bytes);
    return (*dir_ / name).string();
  }

  // For each piece: the share of its bytes in its class is at least 97%;
  // for each edge between pieces: a region edge within `tolerance` bytes.
  static void ExpectMap(const nlohmann::json& map, const std::vector<Piece>& pieces,
                        std::uint64_t block) {
    ExpectTiles(map);
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const Piece& piece = pieces[i];
      const std::uint64_t end = start + piece.length;
      std::uint64_t in_class = 0;
      for (const auto& r : map["regions"]) {
        const std::uint64_t a = std::max<std::uint64_t>(start, r["start"]);
        const std::uint64_t b = std::min<std::uint64_t>(end, r["end"]);
        if (a < b && r["class"] == piece.expected_class) in_class += b - a;
      }
      EXPECT_GE(static_cast<double>(in_class), 0.97 * static_cast<double>(piece.length))
          << piece.kind << " at " << start << " should be " << piece.expected_class;
      if (i > 0) {
        const bool high_edge = (piece.expected_class == "compressed" ||
                                piece.expected_class == "random") &&
                               (pieces[i - 1].expected_class == "compressed" ||
                                pieces[i - 1].expected_class == "random");
        const std::uint64_t tolerance = high_edge ? std::max<std::uint64_t>(2 * block, 8192) : block;
        std::uint64_t nearest = UINT64_MAX;
        for (const auto& r : map["regions"]) {
          const std::uint64_t edge = r["start"];
          nearest = std::min(nearest, edge > start ? edge - start : start - edge);
        }
        EXPECT_LE(nearest, tolerance) << "edge between " << pieces[i - 1].kind << " and "
                                      << piece.kind << " at " << start;
      }
      start = end;
    }
  }

  static fs::path* sources_;
  static fs::path* dir_;
};
fs::path* MapFixtureTest::sources_ = nullptr;
fs::path* MapFixtureTest::dir_ = nullptr;

std::vector<Piece> Layout(std::size_t high_piece) {
  return {
      {"zeros", "constant", 65536},       {"code", "medium", 262144},
      {"gzip", "compressed", high_piece}, {"random", "random", high_piece},
      {"text", "medium", 262144},         {"ff", "constant", 65536},
      {"bzip2", "compressed", high_piece}, {"aes", "random", high_piece},
      {"zstd", "compressed", high_piece}, {"xz", "random", high_piece},
      {"low", "low", 131072},             {"code", "medium", 65536},
  };
}

TEST_F(MapFixtureTest, ClassesAndEdgesAt4KiBBlocks) {
  // 128 blocks a high-entropy piece: each side of every compressed/random
  // edge has at least 64 blocks.
  const std::vector<Piece> pieces = Layout(512 * 1024);
  const std::string path = Build("mixed-4k", pieces);
  ExpectMap(MapJson(path, 4096), pieces, 4096);
}

TEST_F(MapFixtureTest, ClassesAndEdgesAt1KiBBlocks) {
  const std::vector<Piece> pieces = Layout(256 * 1024);
  const std::string path = Build("mixed-1k", pieces);
  ExpectMap(MapJson(path, 1024), pieces, 1024);
}

TEST_F(MapFixtureTest, LongStreamsAreClassedOnTheirSummedCounts) {
  // At 4 KiB, single blocks of a deflate stream are mostly inconclusive;
  // the 512 KiB stream as a whole is compressed, and an xz stream is random.
  const std::vector<Piece> pieces = {{"gzip", "compressed", 512 * 1024},
                                     {"code", "medium", 65536},
                                     {"xz", "random", 512 * 1024}};
  const nlohmann::json map = MapJson(Build("streams", pieces), 4096);
  ExpectMap(map, pieces, 4096);
  int conclusive = 0, blocks = 0;
  for (const auto& b : map["blocks"]) {
    if (b["offset"].get<std::uint64_t>() >= 512 * 1024) break;
    ++blocks;
    if (b["class"] == "compressed") ++conclusive;
  }
  EXPECT_LT(conclusive, blocks);
  EXPECT_EQ(map["regions"].size(), 3u);
}

TEST_F(MapFixtureTest, APipeGivesTheSameMap) {
  const std::vector<Piece> pieces = Layout(256 * 1024);
  const std::string path = Build("piped", pieces);
  testing::RunOptions file_run, pipe_run;
  file_run.dir = pipe_run.dir = *dir_;
  file_run.args = {"-f", path, "-map", "4K"};
  pipe_run.args = {"-f", "/dev/stdin", "-map", "4K"};
  pipe_run.stdin_path = path;
  const testing::RunResult from_file = testing::RunProgram(SKORVAN_BINARY, file_run);
  const testing::RunResult from_pipe = testing::RunProgram(SKORVAN_BINARY, pipe_run);
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  ASSERT_EQ(from_pipe.status, 0) << from_pipe.err;
  // Everything from the column heads on is the same.
  const auto regions = [](const std::string& out) { return out.substr(out.find("start")); };
  EXPECT_EQ(regions(from_pipe.out), regions(from_file.out));
  EXPECT_NE(from_pipe.out.find("not known before reading"), std::string::npos);
  EXPECT_GT(std::count(from_file.out.begin(), from_file.out.end(), '\n'), 20);
}

TEST_F(MapTest, PageStaysBoundedAndKeepsEachColumnsBand) {
  // 3 MB in 64-byte blocks: 46875 blocks share at most 1000 columns; the
  // same through a pipe, where the size is not known ahead.
  Seeded random(3);
  const std::string bytes = random.Bytes(1500000) + MakeText(1500000, 8);
  WriteBytes(dir_ / "big.bin", bytes);
  for (const bool known_size : {true, false}) {
    SCOPED_TRACE(known_size ? "file" : "pipe");
    MapPage page((dir_ / "big.bin").string(),
                 known_size ? std::optional<std::uint64_t>(bytes.size()) : std::nullopt, 64);
    std::vector<MapBlock> blocks;
    struct Both : MapVisitor {
      MapPage& page;
      std::vector<MapBlock>& blocks;
      Both(MapPage& p, std::vector<MapBlock>& b) : page(p), blocks(b) {}
      void OnBlock(const MapBlock& b) override {
        page.OnBlock(b);
        blocks.push_back(b);
      }
      void OnRegion(const MapRegion& r) override { page.OnRegion(r); }
    } both(page, blocks);
    EntropyMap map(64, both);
    map.Add(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    map.Finish();
    const std::string html = page.Render(map.summary());
    EXPECT_LT(html.size(), 600000u);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    const std::regex column(
        "class=\"col\" data-offset=\"(\\d+)\" data-end=\"(\\d+)\" data-blocks=\"(\\d+)\" "
        "data-min=\"([0-9.]+)\" data-max=\"([0-9.]+)\" data-mean=\"([0-9.]+)\"");
    std::size_t columns = 0, next_block = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), column);
         it != std::sregex_iterator(); ++it, ++columns) {
      const std::uint64_t offset = std::stoull((*it)[1]), end = std::stoull((*it)[2]);
      const std::size_t n = std::stoul((*it)[3]);
      ASSERT_EQ(offset, blocks[next_block].offset);
      double low = 8, high = 0, sum = 0;
      for (std::size_t i = next_block; i < next_block + n; ++i) {
        low = std::min(low, blocks[i].entropy);
        high = std::max(high, blocks[i].entropy);
        sum += blocks[i].entropy;
      }
      next_block += n;
      EXPECT_EQ(end, blocks[next_block - 1].offset + blocks[next_block - 1].length);
      EXPECT_NEAR(std::stod((*it)[4]), low, 1e-6);
      EXPECT_NEAR(std::stod((*it)[5]), high, 1e-6);
      EXPECT_NEAR(std::stod((*it)[6]), sum / static_cast<double>(n), 1e-6);
    }
    EXPECT_EQ(next_block, blocks.size());
    EXPECT_LE(columns, static_cast<std::size_t>(kMapPlotColumns));
    EXPECT_GE(columns, static_cast<std::size_t>(kMapPlotColumns) / 2);
  }
}

// An empty regular file's size is known: 0, and the block size for 0 bytes.
// A file under /proc that reports 0 bytes and holds some is still read as
// one of unknown size.
TEST_F(MapTest, AnEmptyFileHasAKnownSize) {
  WriteBytes(dir_ / "e", "");
  testing::RunOptions run;
  run.dir = dir_;
  run.args = {"-f", "e", "-map"};
  const testing::RunResult empty = testing::RunProgram(SKORVAN_BINARY, run);
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_NE(empty.out.find("      - Size      : 0 Bytes\n      - Block size: 1024 Bytes\n"),
            std::string::npos)
      << empty.out;
  EXPECT_NE(empty.out.find("      - Read      : 0 Bytes in 0 blocks, 0 regions\n"),
            std::string::npos);
  run.args = {"-json", "-f", "e", "-map"};
  const nlohmann::json map = nlohmann::json::parse(testing::RunProgram(SKORVAN_BINARY, run).out);
  EXPECT_EQ(map["block_size"], 1024);
  EXPECT_EQ(map["size"], 0);
  EXPECT_TRUE(map["blocks"].empty());
  EXPECT_TRUE(map["regions"].empty());

  run.args = {"-f", "/proc/self/status", "-map"};
  const testing::RunResult proc = testing::RunProgram(SKORVAN_BINARY, run);
  ASSERT_EQ(proc.status, 0) << proc.err;
  EXPECT_NE(proc.out.find("not known before reading"), std::string::npos);
  EXPECT_NE(proc.out.find("      - Block size: 65536 Bytes"), std::string::npos);
}

// A page that may not or cannot be made ends the run with status 1 before
// anything of the map is written, in both forms (one JSON document: the
// error), and leaves what stood at its name as it was: the input, links
// to it, a device node, a FIFO, a socket, a folder.
TEST_F(MapTest, APageThatMayNotBeMadeEndsTheRunBeforeAnyOutput) {
  const std::string input_bytes = "some input bytes\n";
  const struct {
    const char* name;
    std::function<void(const fs::path& page)> prepare;
    const char* code;
    const char* message;
  } kCases[] = {
      {"the input itself", [](const fs::path&) {}, "page_is_input", "is the input file"},
      {"a hard link to the input",
       [](const fs::path& page) { fs::create_hard_link(page.parent_path() / "in.bin", page); },
       "page_is_input", "is the input file"},
      {"a symbolic link to the input",
       [](const fs::path& page) { fs::create_symlink("in.bin", page); }, "page_is_input",
       "is the input file"},
      {"a folder", [](const fs::path& page) { fs::create_directory(page); }, "not_regular_file",
       "is not a regular file"},
      {"a FIFO", [](const fs::path& page) { ASSERT_EQ(::mkfifo(page.c_str(), 0600), 0); },
       "not_regular_file", "is not a regular file"},
      {"a socket",
       [](const fs::path& page) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", page.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       "not_regular_file", "is not a regular file"},
      // As root: a character device (the numbers of /dev/null), made here.
      {"a device node",
       [](const fs::path& page) {
         if (::geteuid() != 0) GTEST_SKIP() << "mknod needs root";
         ASSERT_EQ(::mknod(page.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
       },
       "not_regular_file", "is not a regular file"},
      {"a symbolic link to a device node",
       [](const fs::path& page) {
         if (::geteuid() != 0) GTEST_SKIP() << "mknod needs root";
         ASSERT_EQ(::mknod((page.parent_path() / "dev").c_str(), S_IFCHR | 0666, ::makedev(1, 3)),
                   0);
         fs::create_symlink("dev", page);
       },
       "not_regular_file", "is not a regular file"},
      {"a folder that does not exist", [](const fs::path&) {}, "page_not_created",
       "could not be created"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    WriteBytes(dir_ / "in.bin", input_bytes);
    const std::string page_name = std::string(c.name) == "the input itself" ? "in.bin"
                                  : std::string(c.code) == "page_not_created" ? "none/p.htm"
                                                                               : "p.htm";
    c.prepare(dir_ / page_name);
    if (::testing::Test::IsSkipped()) return;
    const auto before = fs::symlink_status(dir_ / page_name).type();
    std::vector<std::string> names_before;
    for (const auto& entry : fs::directory_iterator(dir_)) names_before.push_back(entry.path().string());
    for (const bool json : {false, true}) {
      testing::RunOptions run;
      run.dir = dir_;
      run.args = {"-f", "in.bin", "-map", "64", "-page", page_name};
      if (json) run.args.insert(run.args.begin(), "-json");
      const testing::RunResult result = testing::RunProgram(SKORVAN_BINARY, run);
      EXPECT_EQ(result.status, 1) << json;
      if (json) {
        const nlohmann::json document = nlohmann::json::parse(result.out);  // exactly one
        EXPECT_EQ(document["error"]["code"], c.code);
        EXPECT_FALSE(document.contains("blocks"));
      } else {
        EXPECT_EQ(result.out.find("Entropy map"), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(page_name + " " + c.message), std::string::npos)
            << result.err;
      }
      EXPECT_EQ(ReadBytes(dir_ / "in.bin"), input_bytes);
      if (before != fs::file_type::not_found) {
        EXPECT_EQ(fs::symlink_status(dir_ / page_name).type(), before);
      }
      std::vector<std::string> names_after;
      for (const auto& entry : fs::directory_iterator(dir_)) names_after.push_back(entry.path().string());
      EXPECT_EQ(names_after.size(), names_before.size());  // no page, no temporary file
    }
  }
}

// A page that cannot be written whole (here past a file size limit, as on
// a full disk) is found after the map went out: the console says so on
// standard error, the JSON document ends with its error member; status 1
// in both, the old page kept and no temporary file left.
TEST_F(MapTest, APageThatCannotBeWrittenEndsTheRunWithStatus1) {
  WriteBytes(dir_ / "in.bin", Seeded(5).Bytes(8192));
  WriteBytes(dir_ / "p.htm", "old page");
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "console");
    // The limit (4 KiB) holds for the program only, not for cat; SIGXFSZ
    // is ignored, so the write fails with EFBIG.
    const std::string command = "cd '" + dir_.string() + "' && (trap '' XFSZ; ulimit -f 8; " +
                                SKORVAN_BINARY + (json ? " -json" : "") +
                                " -f in.bin -map 64 -page p.htm 2>err.txt; echo $? >status.txt)"
                                " | cat > out.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadBytes(dir_ / "status.txt"), "1\n");
    const std::string out = ReadBytes(dir_ / "out.txt"), err = ReadBytes(dir_ / "err.txt");
    if (json) {
      const nlohmann::json document = nlohmann::json::parse(out);  // exactly one
      // A document still in the writer's buffer gives way to the error
      // document; one already partly out ends with its error member.
      EXPECT_EQ(document["error"]["code"], "page_not_written");
    } else {
      EXPECT_NE(out.find("      - Read      : 8192 Bytes in 128 blocks"), std::string::npos);
      EXPECT_NE(err.find("      - Page p.htm could not be written."), std::string::npos) << err;
    }
    EXPECT_EQ(ReadBytes(dir_ / "p.htm"), "old page");
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename().string().find(".skorvan-page-"), std::string::npos);
    }
  }
}

// The page's new file, made before the input is read, has no name until
// the end: a run killed while it reads leaves nothing in the page's folder.
TEST_F(MapTest, ARunKilledWhileReadingLeavesNoPageFileBehind) {
  ASSERT_EQ(::mkfifo((dir_ / "in.fifo").c_str(), 0600), 0);
  testing::RunOptions run;
  run.dir = dir_;
  run.args = {"-f", "in.fifo", "-map", "64", "-page", "p.htm"};
  std::vector<std::string> seen;
  run.while_running = [&](pid_t pid) {
    // Opening the FIFO waits for the program to open it too; then it reads
    // what comes, and waits for more.
    std::FILE* feed = std::fopen((dir_ / "in.fifo").c_str(), "w");
    ASSERT_NE(feed, nullptr);
    const std::string bytes = Seeded(9).Bytes(100000);
    std::fwrite(bytes.data(), 1, bytes.size(), feed);
    std::fflush(feed);
    ::usleep(300000);
    for (const auto& entry : fs::directory_iterator(dir_)) {
      seen.push_back(entry.path().filename().string());
    }
    ::kill(pid, SIGTERM);
    std::fclose(feed);
  };
  const testing::RunResult result = testing::RunProgram(SKORVAN_BINARY, run);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(seen, std::vector<std::string>{"in.fifo"});  // nothing named while it ran
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    after.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(after, std::vector<std::string>{"in.fifo"});
}

// Regions beyond those held in memory go to a temporary file as they close
// and come back whole and in order; where no temporary file can be made,
// they stay in memory.
TEST_F(MapTest, RegionsKeptForTheDocumentComeBackInOrder) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  for (const std::string& tmpdir : {dir_.string(), (dir_ / "missing").string()}) {
    SCOPED_TRACE(tmpdir);
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    RecordSpill<MapRegion> spill("(the map's temporary file)");
    const std::uint64_t count = 3 * RecordSpill<MapRegion>::kHeld + 17;
    for (std::uint64_t i = 0; i < count; ++i) {
      MapRegion region;
      region.start = 10 * i;
      region.end = 10 * i + 10;
      region.entropy = static_cast<double>(i) / 1e5;
      region.chi_square_p = i % 3 == 0 ? std::nullopt : std::optional<double>(0.5);
      region.data_class = static_cast<DataClass>(i % kDataClassCount);
      spill.Add(region);
    }
    std::uint64_t next = 0;
    spill.ForEach([&](const MapRegion& r) {
      ASSERT_EQ(r.start, 10 * next);
      EXPECT_EQ(r.end, 10 * next + 10);
      EXPECT_EQ(r.entropy, static_cast<double>(next) / 1e5);
      EXPECT_EQ(r.chi_square_p.has_value(), next % 3 != 0);
      EXPECT_EQ(r.data_class, static_cast<DataClass>(next % kDataClassCount));
      ++next;
    });
    EXPECT_EQ(next, count);
  }
  if (old != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// The regions the cut at streams holds while a candidate is open: first in,
// first out, pushes and pops interleaved across many spilled batches, with a
// temporary file and without one.
TEST_F(MapTest, HeldRegionsComeOutInOrderAcrossSpilledBatches) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  for (const std::string& tmpdir : {dir_.string(), (dir_ / "missing").string()}) {
    SCOPED_TRACE(tmpdir);
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    RegionQueue queue;
    std::uint64_t pushed = 0, popped = 0;
    const auto push = [&](std::uint64_t n) {
      for (std::uint64_t i = 0; i < n; ++i, ++pushed) {
        MapRegion region;
        region.start = 10 * pushed;
        region.end = 10 * pushed + 10;
        region.data_class = static_cast<DataClass>(pushed % kDataClassCount);
        queue.push_back(region);
        EXPECT_EQ(queue.back_end(), region.end);
      }
    };
    const auto pop = [&](std::uint64_t n) {
      for (std::uint64_t i = 0; i < n && !queue.empty(); ++i, ++popped) {
        ASSERT_EQ(queue.front().start, 10 * popped);
        EXPECT_EQ(queue.front().data_class, static_cast<DataClass>(popped % kDataClassCount));
        queue.pop_front();
      }
    };
    push(5 * RegionQueue::kBatch + 3);
    pop(RegionQueue::kBatch + 5);
    push(2 * RegionQueue::kBatch);
    pop(3 * RegionQueue::kBatch);
    push(7);
    EXPECT_EQ(queue.size(), pushed - popped);
    pop(pushed);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(popped, pushed);
  }
  if (old != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace skorvan
