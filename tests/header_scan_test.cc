// SPDX-License-Identifier: Apache-2.0
// The candidate scan of the stream finder: the deflate tests never rule out
// a real zlib stream or any cut of one, the vector kernels find what the
// portable one finds for every CMF/FLG pair, and the scan of a block needs
// only the block and the bytes before it.
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/zlib_verdict.h"
#include "streams/candidates.h"
#include "streams/deflate_check.h"
#include "streams/header_scan.h"
#include "tests/zlib_compress.h"

namespace skorvan {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr StreamOptions kHeadedOnly{};
constexpr StreamOptions kHeaderless{.headerless = true};

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(n);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Words of a small vocabulary: text that compresses with matches at every
// distance.
Bytes Text(std::size_t n) {
  static const char* const kWords[] = {"entropy ", "stream ", "block ", "header ", "the ", "of ", "zlib ",
                                       "deflate\n", "window ", "a ", "checksum, "};
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < n) text += kWords[rng() % std::size(kWords)];
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// The first bytes of a program of the system: machine code nobody here
// wrote.
Bytes MachineCode(std::size_t n) {
  for (const char* path : {"/usr/bin/ls", "/bin/ls", "/usr/bin/env"}) {
    std::ifstream file(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() >= n) return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return RandomBytes(n, 11);
}

TEST(DeflateCheckTest, RealZlibStreamsAndEveryCutOfThemAreNeverRuledOut) {
  const std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"zeros", Bytes(70000, 0)},
      {"text", Text(70000)},
      {"short text", Text(40)},
      {"machine code", MachineCode(70000)},
      {"random", RandomBytes(5000, 3)},
  };
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  int streams = 0;
  for (const auto& [name, data] : inputs) {
    for (int level = 0; level <= 9; ++level) {
      for (const int strategy : strategies) {
        for (const int window_bits : {9, 12, 15}) {
          const Bytes stream = test_support::ZlibCompress(data, level, window_bits, strategy);
          ASSERT_GE(stream.size(), 6u);
          ++streams;
          // Every cut, as a stream ending the input would be.
          const std::span<const std::uint8_t> deflate(stream.data() + 2, stream.size() - 2);
          for (std::size_t cut = 0; cut <= deflate.size(); cut += cut < 700 ? 1 : 97) {
            ASSERT_TRUE(ZlibDeflatePossible(deflate.first(cut)))
                << name << ", level " << level << ", strategy " << strategy << ", window " << window_bits
                << ", cut at " << cut << " of " << deflate.size();
          }
          ASSERT_TRUE(ZlibDeflatePossible(deflate));
          // Found by the scan at an odd offset in random bytes.
          Bytes planted = RandomBytes(333, static_cast<std::uint32_t>(streams));
          planted.insert(planted.end(), stream.begin(), stream.end());
          const Bytes tail = RandomBytes(100, 5);
          planted.insert(planted.end(), tail.begin(), tail.end());
          std::vector<Candidate> found;
          FindCandidates(planted, planted.size(), found, kHeadedOnly);
          bool at_333 = false;
          for (const Candidate& c : found) at_333 = at_333 || (c.position == 333 && c.codec == Codec::kZlib);
          ASSERT_TRUE(at_333) << name << ", level " << level << ", strategy " << strategy;
        }
      }
    }
  }
  EXPECT_EQ(streams, 7 * 10 * 5 * 3);
}

TEST(DeflateCheckTest, RulesOutWhatZlibRefuses) {
  struct Case {
    const char* what;
    Bytes deflate;  // after the two header bytes
  };
  const Case cases[] = {
      {"reserved block type", {0x07, 0x00, 0x00, 0x00}},
      {"stored block lengths not complementary", {0x01, 0x05, 0x00, 0xFA, 0xFE}},
      // Fixed codes: BFINAL 1, BTYPE 1, then literal/length code 257
      // (0000001) and distance code 0: a distance of 1 with no output yet.
      {"fixed block distance before the start", {0x03, 0x02, 0x00, 0x00}},
      // Fixed codes: a last block of one literal 'A' (0x41: code 01110001),
      // the end of block, then a trailer that no 1-byte output has.
      {"trailer no short output can have", {0x73, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) EXPECT_FALSE(ZlibDeflatePossible(c.deflate)) << c.what;
  // The same last block with the Adler-32 of "A" is a whole stream.
  const Bytes a = {0x73, 0x04, 0x00, 0x00, 0x42, 0x00, 0x42};
  EXPECT_TRUE(ZlibDeflatePossible(a));
  Bytes with_header = {0x78, 0x01};
  with_header.insert(with_header.end(), a.begin(), a.end());
  Bytes out(16);
  uLongf out_size = out.size();
  ASSERT_EQ(uncompress(out.data(), &out_size, with_header.data(), with_header.size()), Z_OK);
  EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out_size)), "A");
}

// Whether zlib's raw inflate refuses `bytes`: fails on them, or takes them
// all with no output (the fuzz targets' verdict).
bool RawInflateRefuses(std::span<const std::uint8_t> bytes) {
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return false;
  std::vector<std::uint8_t> out(1 << 16);
  const bool refused = ZlibRulesOut(stream, {}, bytes, out);
  inflateEnd(&stream);
  return refused;
}

// Bits written least significant first, as deflate packs them.
struct BitWriter {
  Bytes bytes;
  unsigned used = 0;
  void Put(std::uint64_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (used % 8 == 0) bytes.push_back(0);
      bytes.back() = static_cast<std::uint8_t>(bytes.back() | ((value >> i) & 1u) << (used % 8));
      ++used;
    }
  }
};

TEST(DeflateCheckTest, DynamicStartsRefusedAreRefusedByZlib) {
  // A code-length code with codes for 0 and 9 only: 257 literal/length
  // lengths of at most 9 cannot make a complete code; refused before they
  // are read, and zlib refuses them once read.
  BitWriter w;
  w.Put(5, 3);  // last block, dynamic
  w.Put(0, 5);  // 257 literal/length codes
  w.Put(0, 5);  // 1 distance code
  w.Put(3, 4);  // 7 code-length code lengths: 16 17 18 0 8 7 9
  for (const unsigned length : {0u, 0u, 0u, 1u, 0u, 0u, 1u}) w.Put(length, 3);
  for (int i = 0; i < 258; ++i) w.Put(1, 1);  // every length 9 (symbol 9: code 1)
  w.Put(0, 64);
  EXPECT_FALSE(RawDeflateStartPossible(w.bytes));
  EXPECT_TRUE(RawInflateRefuses(w.bytes));

  // Every start the header walk refuses (the block type and code-length
  // code passed) in random bytes, machine code and real streams with bits
  // flipped in their headers: zlib refuses it too.
  std::vector<Bytes> inputs{RandomBytes(1 << 20, 21), MachineCode(1 << 20)};
  std::mt19937 rng(22);
  const Bytes text = Text(20000);
  for (int level = 1; level <= 9; ++level) {
    const Bytes raw = test_support::ZlibCompress(text, level, -15, Z_DEFAULT_STRATEGY);
    for (int m = 0; m < 3000; ++m) {
      Bytes bytes(raw.begin(), raw.begin() + 512);
      for (unsigned flips = 1 + static_cast<unsigned>(rng() % 3); flips > 0; --flips) {
        const unsigned bit = 3 + static_cast<unsigned>(rng() % (8 * 100));
        bytes[bit / 8] = static_cast<std::uint8_t>(bytes[bit / 8] ^ (1u << (bit % 8)));
      }
      bytes.resize(10 + rng() % 503);
      inputs.push_back(std::move(bytes));
    }
  }
  unsigned walked = 0, refused = 0;
  for (const Bytes& input : inputs) {
    for (std::size_t at = 0; at + 10 <= input.size(); ++at) {
      if (!RawDeflateQuick(input.data() + at)) continue;
      const std::span<const std::uint8_t> from(input.data() + at, std::min<std::size_t>(512, input.size() - at));
      ++walked;
      if (RawDeflateStartPossible(from)) continue;
      ++refused;
      ASSERT_TRUE(RawInflateRefuses(from)) << "input " << &input - inputs.data() << " at " << at;
    }
  }
  EXPECT_GT(refused, 1000u);
  EXPECT_GT(walked, refused);
}

TEST(CandidateScanTest, VectorKernelsFindWhatThePortableOneFindsForEveryPair) {
  // Each CMF/FLG pair at a lane of its own, before deflate data that is a
  // stored block (so that the pair's own test decides).
  for (unsigned pair = 0; pair < 65536; ++pair) {
    Bytes bytes = RandomBytes(96, pair);
    const std::size_t at = pair % 40;
    bytes[at] = static_cast<std::uint8_t>(pair >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(pair);
    const std::uint8_t stored[] = {0x00, 0x03, 0x00, 0xFC, 0xFF};
    std::copy(std::begin(stored), std::end(stored), bytes.begin() + static_cast<std::ptrdiff_t>(at + 2));
    std::vector<Candidate> portable;
    ASSERT_TRUE(FindCandidatesWith(ScanKernel::kPortable, bytes, bytes.size(), portable, kHeaderless));
    for (const ScanKernel kernel : {ScanKernel::kSse2, ScanKernel::kAvx2}) {
      std::vector<Candidate> found;
      if (!FindCandidatesWith(kernel, bytes, bytes.size(), found, kHeaderless)) continue;
      ASSERT_EQ(found.size(), portable.size()) << "pair " << pair;
      for (std::size_t i = 0; i < found.size(); ++i) {
        ASSERT_EQ(found[i].position, portable[i].position) << "pair " << pair;
        ASSERT_EQ(found[i].codec, portable[i].codec) << "pair " << pair;
      }
    }
  }
}

// The candidates of every kernel this CPU has; they must be the portable
// kernel's.
std::vector<Candidate> KernelsAgree(const Bytes& bytes, StreamOptions options) {
  std::vector<Candidate> portable;
  EXPECT_TRUE(FindCandidatesWith(ScanKernel::kPortable, bytes, bytes.size(), portable, options));
  for (const ScanKernel kernel : {ScanKernel::kSse2, ScanKernel::kAvx2}) {
    std::vector<Candidate> found;
    if (!FindCandidatesWith(kernel, bytes, bytes.size(), found, options)) continue;
    EXPECT_EQ(found.size(), portable.size());
    for (std::size_t i = 0; i < std::min(found.size(), portable.size()); ++i) {
      EXPECT_EQ(found[i].position, portable[i].position);
      EXPECT_EQ(found[i].codec, portable[i].codec);
    }
  }
  return portable;
}

TEST(HeaderlessScanTest, KernelsAgreeOnEveryDynamicHeaderStart) {
  // A dynamic block's first two bytes (type, HLIT, HDIST, HCLEN's low bits)
  // in every combination, at every lane, the code-length code's lengths
  // from seeded bytes; and LZMA-alone headers of every properties byte.
  for (unsigned v = 0; v < 65536; ++v) {
    Bytes bytes = RandomBytes(96, v + 1000000);
    const std::size_t at = v % 40;
    bytes[at] = static_cast<std::uint8_t>(((v & 0xFF) & ~6u) | 4u);
    bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
    const std::size_t lzma = 40 + v % 37;
    const std::uint8_t header[14] = {static_cast<std::uint8_t>(v), 0, 0, 0x80, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::copy(std::begin(header), std::end(header), bytes.begin() + static_cast<std::ptrdiff_t>(lzma));
    KernelsAgree(bytes, kHeaderless);
    if (HasFailure()) FAIL() << "value " << v;
  }
}

TEST(HeaderlessScanTest, LzmaAloneHeadersOfEveryDictionaryAndSizeShapeAreFoundAlike) {
  // A real LZMA-alone stream (liblzma's encoder), its dictionary size and
  // declared size rewritten: every dictionary of the two forms and some of
  // neither, sizes of every byte length, -1 and sizes that are neither; at
  // every lane. Each is a candidate exactly where the header test passes,
  // whichever kernel scans it.
  const Bytes text = Text(20000);
  lzma_stream encoder = LZMA_STREAM_INIT;
  lzma_options_lzma options;
  ASSERT_FALSE(lzma_lzma_preset(&options, 6));
  ASSERT_EQ(lzma_alone_encoder(&encoder, &options), LZMA_OK);
  Bytes stream(text.size() + 1024);
  encoder.next_in = text.data();
  encoder.avail_in = text.size();
  encoder.next_out = stream.data();
  encoder.avail_out = stream.size();
  ASSERT_EQ(lzma_code(&encoder, LZMA_FINISH), LZMA_STREAM_END);
  stream.resize(stream.size() - encoder.avail_out);
  lzma_end(&encoder);
  std::vector<std::uint32_t> dictionaries{0, 0x100, 0x800, 0xC00, 0x1001, 0x1100, 0x1800, 0x2800, 0xFFFFFFFF};
  for (unsigned n = 12; n < 32; ++n) dictionaries.push_back(std::uint32_t{1} << n);
  for (unsigned n = 12; n < 32; ++n) dictionaries.push_back(std::uint32_t{3} << (n - 1));
  std::vector<std::uint64_t> sizes{~std::uint64_t{0}, text.size(), 4095, 4096, (std::uint64_t{1} << 38) - 1,
                                   std::uint64_t{1} << 38, std::uint64_t{1} << 56, ~std::uint64_t{0} >> 8,
                                   ~std::uint64_t{0} - 1, 0xFF00000000001000};
  for (unsigned b = 2; b < 8; ++b) sizes.push_back(std::uint64_t{0x10} << (8 * b));
  unsigned lane = 0, found_any = 0;
  for (const std::uint32_t dictionary : dictionaries) {
    for (const std::uint64_t size : sizes) {
      Bytes header(stream.begin(), stream.begin() + 13);
      for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<std::uint8_t>(dictionary >> (8 * i));
      for (int i = 0; i < 8; ++i) header[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
      const std::size_t at = 40 + lane++ % 37;
      Bytes bytes = RandomBytes(at, lane);
      bytes.insert(bytes.end(), header.begin(), header.end());
      bytes.insert(bytes.end(), stream.begin() + 13, stream.end());
      const bool expected = LzmaAloneHeaderPossible(bytes.data() + at);
      const std::vector<Candidate> found = KernelsAgree(bytes, kHeaderless);
      const bool listed = std::any_of(found.begin(), found.end(), [&](const Candidate& c) {
        return c.position == at && c.codec == Codec::kLzma;
      });
      EXPECT_EQ(listed, expected) << std::hex << "dictionary " << dictionary << " size " << size;
      found_any += listed;
    }
  }
  EXPECT_GT(found_any, 40u);
}

TEST(HeaderlessScanTest, RealRawDeflateStartsAreCandidates) {
  // zlib's raw deflate at every level and strategy of text long enough for
  // a dynamic first block, planted at unaligned offsets in random bytes.
  const Bytes text = Text(20000);
  for (int level = 1; level <= 9; ++level) {
    for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE}) {
      const Bytes raw = test_support::ZlibCompress(text, level, -15, strategy);
      const std::size_t at = 33 + static_cast<std::size_t>(level * 7 + strategy);
      Bytes bytes = RandomBytes(at, static_cast<std::uint32_t>(level * 10 + strategy));
      bytes.insert(bytes.end(), raw.begin(), raw.end());
      const std::vector<Candidate> found = KernelsAgree(bytes, kHeaderless);
      EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const Candidate& c) {
        return c.position == at && c.codec == Codec::kDeflate;
      })) << "level " << level << " strategy " << strategy;
      // Without the headerless search: the same candidates less every
      // raw deflate and LZMA-alone one.
      std::vector<Candidate> headed;
      std::copy_if(found.begin(), found.end(), std::back_inserter(headed), [](const Candidate& c) {
        return c.codec != Codec::kDeflate && c.codec != Codec::kLzma;
      });
      const std::vector<Candidate> fast = KernelsAgree(bytes, kHeadedOnly);
      ASSERT_EQ(fast.size(), headed.size()) << "level " << level << " strategy " << strategy;
      for (std::size_t i = 0; i < fast.size(); ++i) {
        EXPECT_EQ(fast[i].position, headed[i].position);
        EXPECT_EQ(fast[i].codec, headed[i].codec);
      }
    }
  }
}

std::vector<std::pair<std::uint64_t, Codec>> ScanInPieces(const Bytes& input, std::size_t piece,
                                                          StreamOptions options) {
  std::vector<HeaderAt> headers;
  std::vector<Candidate> scratch;
  ScanCarry carry;
  std::uint64_t base = 0;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    const std::span<const std::uint8_t> block(input.data() + at, std::min(piece, input.size() - at));
    ScanBlock(carry.bytes(), block, base, headers, scratch, options);
    carry.Add(block);
    base += block.size();
  }
  ScanEnd(carry.bytes(), base, headers, scratch, options);
  std::vector<std::pair<std::uint64_t, Codec>> found;
  for (const HeaderAt& h : headers) found.emplace_back(h.offset, h.codec);
  return found;
}

TEST(HeaderScanTest, AnySplitOfTheInputGivesTheSameCandidates) {
  // Machine code with zlib streams of text planted in it, one of them in
  // the input's last bytes.
  Bytes input = MachineCode(20000);
  const Bytes stream = test_support::ZlibCompress(Text(3000), 6, 15);
  input.insert(input.begin() + 7001, stream.begin(), stream.end());
  const Bytes fixed = test_support::ZlibCompress(Text(10), 9, 15, Z_FIXED);
  input.insert(input.end(), fixed.begin(), fixed.end());
  for (const StreamOptions options : {kHeadedOnly, kHeaderless}) {
    const auto whole = ScanInPieces(input, input.size(), options);
    EXPECT_NE(std::find(whole.begin(), whole.end(), std::make_pair(std::uint64_t{7001}, Codec::kZlib)),
              whole.end());
    EXPECT_NE(std::find(whole.begin(), whole.end(),
                        std::make_pair(std::uint64_t{input.size() - fixed.size()}, Codec::kZlib)),
              whole.end());
    for (const std::size_t piece : {1, 2, 7, 14, 15, 16, 17, 31, 255, 511, 512, 513, 4096}) {
      EXPECT_EQ(ScanInPieces(input, piece, options), whole)
          << "pieces of " << piece << (options.headerless ? ", headerless" : "");
    }
  }
}

TEST(HeaderScanTest, AZlibHeaderRuledOutPastItsFirstBytesIsRuledOutInEveryPiece) {
  // `78 01`, a stored block of 20 bytes, then a block of the reserved
  // type: zlib refuses it 28 bytes in, so the whole input has no
  // candidate, and no split may give one, wherever the header falls in a
  // piece (a piece's last 16 bytes included).
  Bytes stream = {0x78, 0x01, 0x00, 20, 0x00, 0xEB, 0xFF};
  stream.insert(stream.end(), 20, 0x00);
  stream.push_back(0x07);
  Bytes inflated(64);
  uLongf inflated_size = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &inflated_size, stream.data(), stream.size()), Z_DATA_ERROR);
  for (const std::size_t at : {std::size_t{0}, std::size_t{4096 - 16}, std::size_t{4096 - 1}, std::size_t{5000}}) {
    Bytes input(6000, 0x00);
    std::copy(stream.begin(), stream.end(), input.begin() + static_cast<std::ptrdiff_t>(at));
    const auto whole = ScanInPieces(input, input.size(), kHeaderless);
    EXPECT_TRUE(whole.empty()) << "at " << at;
    for (const std::size_t piece : {1, 16, 17, 28, 29, 511, 512, 4096}) {
      EXPECT_EQ(ScanInPieces(input, piece, kHeaderless), whole) << "at " << at << ", pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace skorvan
