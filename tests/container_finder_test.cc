// SPDX-License-Identifier: Apache-2.0
// The container finder: its vector scan finds every magic pair a plain
// loop finds, and any split of the input into blocks gives the containers
// of the whole (containers made by their own tools: mkimage, tar, cpio,
// mksquashfs; a PNG from its layout).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "containers/container_finder.h"
#include "tests/test_support.h"

namespace skorvan {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::MakeScratchDir;
using test_support::ReadBytes;
using test_support::WriteBytes;

// The same seed always gives the same bytes, each the low 8 bits of one draw.
Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(n);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// The two bytes each format's magic begins with, as the formats define them.
const std::vector<std::tuple<std::uint8_t, std::uint8_t, ContainerFormat>> kPairs = {
    {0x27, 0x05, ContainerFormat::kUImage}, {'H', 'D', ContainerFormat::kTrx},
    {'u', 's', ContainerFormat::kTar},      {'0', '7', ContainerFormat::kCpio},
    {'A', 'N', ContainerFormat::kAndroidBoot}, {0x3a, 0xff, ContainerFormat::kAndroidSparse},
    {0x89, 'P', ContainerFormat::kPng},     {'h', 's', ContainerFormat::kSquashfs},
    {'U', 'B', ContainerFormat::kUbi},      {0x85, 0x19, ContainerFormat::kJffs2}};

TEST(ContainerFinderTest, TheScanFindsEveryPairAPlainLoopFinds) {
  // Random bytes sown with each pair, the bytes that cross the nibbles of
  // two magics of one class ("es", "xs", "QB", "EN"), and each pair's halves.
  Bytes bytes = RandomBytes(1 << 20, 3);
  std::mt19937 rng(4);
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> crossed = {{'e', 's'}, {'x', 's'}, {'Q', 'B'},
                                                                       {'E', 'N'}, {'A', 'B'}, {'U', 'N'}};
  // Every third round sows a crossed pair. In the other rounds, each one where i is a multiple of
  // 5 keeps a magic's first byte but draws a random second byte, so half matches appear.
  for (int i = 0; i < 20000; ++i) {
    // Taking the modulus of size - 1 keeps at + 1 inside the buffer.
    const std::size_t at = rng() % (bytes.size() - 1);
    const auto& [a, b, format] = kPairs[rng() % kPairs.size()];
    if (i % 3 == 0) {
      bytes[at] = crossed[rng() % crossed.size()].first;
      bytes[at + 1] = crossed[rng() % crossed.size()].second;
    } else {
      bytes[at] = a;
      bytes[at + 1] = i % 5 == 0 ? static_cast<std::uint8_t>(rng()) : b;
    }
  }
  // 0 and 1 hold no pair and 2 holds one. 31, 33, 64 and 65 sit on each side of 32 and 64.
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{31}, std::size_t{33},
                             std::size_t{64}, std::size_t{65}, bytes.size()}) {
    const std::span<const std::uint8_t> span(bytes.data(), length);
    std::vector<ContainerFinder::Pair> found;
    ContainerFinder::FindPairs(span, found);
    std::vector<std::pair<std::size_t, ContainerFormat>> expected, got;
    // The plain loop lists matches by position, then in kPairs order, so FindPairs must report
    // them in that same order.
    for (std::size_t p = 0; p + 1 < length; ++p) {
      for (const auto& [a, b, format] : kPairs) {
        if (span[p] == a && span[p + 1] == b) expected.push_back({p, format});
      }
    }
    for (const auto& pair : found) got.push_back({pair.position, pair.format});
    EXPECT_EQ(got, expected) << length;
  }
}

// A failed command is reported, but the file is still read, so the test continues with whatever
// exists.
Bytes Made(const std::string& command, const std::filesystem::path& out) {
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::string bytes = ReadBytes(out);
  return Bytes(bytes.begin(), bytes.end());
}

// One PNG chunk: a 4-byte big-endian data length, the type, the data, then zlib's CRC-32 over type
// and data, also big-endian. The shifts 24, 16, 8, 0 write the most significant byte first.
void Chunk(Bytes& png, const char* type, const Bytes& data) {
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(length >> s));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  const auto crc = static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
  png.insert(png.end(), body.begin(), body.end());
  for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(crc >> s));
}

// A PNG of 20 x 10 grey pixels in IDAT chunks of 7 bytes.
Bytes Png() {
  // Each row is filter byte 0 followed by 20 pixels of x*y, so 10 rows make 210 bytes. The largest
  // pixel, 19*9 = 171, fits in a byte.
  Bytes rows;
  for (int y = 0; y < 10; ++y) {
    rows.push_back(0);
    for (int x = 0; x < 20; ++x) rows.push_back(static_cast<std::uint8_t>(x * y));
  }
  // compressBound gives the worst-case size. compress sets size to the actual length, and the
  // resize trims to it.
  Bytes packed(compressBound(static_cast<uLong>(rows.size())));
  uLongf size = static_cast<uLongf>(packed.size());
  compress(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size()));
  packed.resize(size);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Width 20 and height 10 as 4-byte big-endian values, bit depth 8, colour type 0 (grey), then
  // zero compression, filter and interlace.
  Chunk(png, "IHDR", {0, 0, 0, 20, 0, 0, 0, 10, 8, 0, 0, 0, 0});
  // The zlib stream is cut into 7-byte IDAT chunks, and min shortens the last one to what remains.
  for (std::size_t at = 0; at < packed.size(); at += 7) {
    Chunk(png, "IDAT", Bytes(packed.begin() + static_cast<std::ptrdiff_t>(at),
                             packed.begin() + static_cast<std::ptrdiff_t>(std::min(at + 7, packed.size()))));
  }
  Chunk(png, "IEND", {});
  return png;
}

// One line per container with offset, length, format, status and each check's name=state, so two
// runs compare as lists of strings.
std::vector<std::string> Summary(const std::vector<Container>& containers) {
  std::vector<std::string> lines;
  for (const Container& c : containers) {
    std::string line = std::to_string(c.offset) + " " + std::to_string(c.length) + " " +
                       std::string(ContainerFormatName(c.format)) + " " + std::string(ContainerStatusName(c.status));
    for (const ContainerCheck& check : c.checks) {
      line.append(" ").append(check.name).append("=").append(CheckStateName(check.state));
    }
    lines.push_back(line);
  }
  return lines;
}

// Blocks of `block` bytes, the last one shorter, then Finish, then the containers are read, in
// that order.
std::vector<std::string> Find(const Bytes& input, std::size_t block) {
  ContainerFinder finder;
  for (std::size_t at = 0; at < input.size(); at += block) {
    finder.Add(std::span<const std::uint8_t>(input.data() + at, std::min(block, input.size() - at)));
  }
  finder.Finish();
  return Summary(finder.containers());
}

TEST(ContainerFinderTest, AnySplitGivesTheContainersOfTheWhole) {
  const std::filesystem::path dir = MakeScratchDir("containers");
  const std::string d = dir.string();
  const Bytes filler = RandomBytes(3000, 5);
  WriteBytes(dir / "root-a", std::string(filler.begin(), filler.end()));
  // The input opens with 777 random bytes, so no container starts at offset 0.
  Bytes input = RandomBytes(777, 6);
  const std::vector<Bytes> pieces = {
      Made("mkimage -A arm -O linux -T kernel -C none -a 0 -e 0 -n t -d " + d + "/root-a " + d + "/u.img >/dev/null",
          dir / "u.img"),
      Made("cd " + d + " && tar --format=ustar -cf t.tar root-a", dir / "t.tar"),
      Made("cd " + d + " && echo root-a | cpio -o --quiet -H crc > c.cpio", dir / "c.cpio"),
      Made("mkdir -p " + d + "/fs && cp " + d + "/root-a " + d + "/fs/ && mksquashfs " + d + "/fs " + d +
              "/s.img -comp gzip -noappend -quiet -no-progress >/dev/null",
          dir / "s.img"),
      Png()};
  std::vector<std::uint64_t> offsets;
  for (const Bytes& piece : pieces) {
    // Each piece's offset is recorded before it is appended.
    offsets.push_back(input.size());
    input.insert(input.end(), piece.begin(), piece.end());
    // The gap is 301 to 397 random bytes, seeded by the current size so each gap differs.
    const Bytes gap = RandomBytes(301 + input.size() % 97, static_cast<std::uint32_t>(input.size()));
    input.insert(input.end(), gap.begin(), gap.end());
  }
  // A single block covering the whole input is the reference the splits must match.
  const std::vector<std::string> whole = Find(input, input.size());
  ASSERT_EQ(whole.size(), pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Each summary line starts with the offset, so this checks that every piece is found where it
    // was placed, in input order.
    EXPECT_EQ(whole[i].substr(0, whole[i].find(' ')), std::to_string(offsets[i]));
  }
  // Blocks of 1 and 2 split every magic pair across Add calls. 511, 512 and 513 sit around tar's
  // 512-byte block.
  for (std::size_t block : {1, 2, 7, 255, 511, 512, 513, 4099, 65536}) {
    EXPECT_EQ(Find(input, block), whole) << block;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace skorvan
