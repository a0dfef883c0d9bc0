// SPDX-License-Identifier: Apache-2.0
#include "digest/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "io/file_source.h"

namespace skorvan {
namespace {

// Hashes the string's bytes with a single Update and returns the digester's hex text, which the
// tests compare against fixed digests.
std::string Md5Hex(const std::string& text) {
  Md5Digester d;
  // The chars are reinterpreted as bytes over text.size(), so the empty string hashes zero bytes.
  d.Update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return d.HexDigest();
}

// An independent implementation to compare against.
std::string ReferenceMd5Hex(const std::vector<std::uint8_t>& bytes) {
  // EVP_MAX_MD_SIZE is large enough for any OpenSSL digest; MD5 fills only the first 16 bytes of
  // it.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_md5(), nullptr);
  Md5Digest digest{};
  // MD5 yields 16 bytes, so only the first 16 bytes of `out` are copied into the digest before it
  // is formatted the same way the digester formats its own.
  std::copy(out, out + 16, digest.begin());
  return DigestToHex(digest);
}

// The bytes are fixed by the seed, so a failing length or piece size gives the same data on every
// run. Each byte is the low 8 bits of one mt19937 output.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// These are fixed input and digest pairs. On a mismatch, the streamed message shows the input in
// quotes.
TEST(Md5Test, Rfc1321TestSuite) {
  const struct {
    const char* input;
    const char* digest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Md5Hex(c.input), c.digest) << '"' << c.input << '"';
}

TEST(Md5Test, BlockBoundaryLengthsMatchReference) {
  // The lengths sit around the 64-byte block. 55 is the longest input whose padding (0x80 plus an
  // 8-byte length) still fits one block, since 55 + 1 + 8 = 64. At 56 a second block is needed.
  // 119 and 120 are the same edge for two blocks.
  for (std::size_t n :
       {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1023, 1024, 1025, 100000}) {
    const auto bytes = RandomBytes(n, static_cast<unsigned>(n));
    Md5Digester d;
    d.Update(bytes);
    EXPECT_EQ(d.HexDigest(), ReferenceMd5Hex(bytes)) << "length " << n;
  }
}

TEST(Md5Test, PiecewiseUpdatesEqualOneUpdate) {
  const auto bytes = RandomBytes(5000, 7);
  const std::string expected = ReferenceMd5Hex(bytes);
  // The pieces split 5000 bytes so that the digester must carry partial blocks across calls. With
  // 4999, one call takes 4999 bytes and the next takes 1.
  for (std::size_t piece : {1, 3, 63, 64, 65, 1000, 4999}) {
    Md5Digester d;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      // The last piece is cut to what remains. With pieces of 3, `at` ends at 4998, so the final
      // call gets 2 bytes.
      d.Update(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    }
    EXPECT_EQ(d.HexDigest(), expected) << "pieces of " << piece;
  }
}

TEST(Md5Test, BitCountCarriesIntoHighWord) {
  // 2^29 bytes are 2^32 bits: the low count word wraps to 0.
  Md5Engine engine;
  Md5Context context{};
  engine.Init(context);
  context.count[0] = 0xFFFFFFF8u;  // 2^32 - 8 bits already counted
  const std::uint8_t byte = 0;
  // One byte adds 8 bits, and 0xFFFFFFF8 + 8 = 2^32. The test expects count[0] to wrap to 0 and
  // the carry to raise count[1] to 1.
  engine.Update(context, &byte, 1);
  EXPECT_EQ(context.count[0], 0u);
  EXPECT_EQ(context.count[1], 1u);
}

// The counts a tally holds, summed over its lanes.
std::array<std::uint64_t, 256> TallyCounts(const Md5ByteTally& tally) {
  // A tally spreads its counts over several lanes, so each value's count is the sum over all
  // lanes.
  std::array<std::uint64_t, 256> counts{};
  for (const auto& lane : tally.lanes)
    for (std::size_t v = 0; v < 256; ++v) counts[v] += lane[v];
  return counts;
}

std::array<std::uint64_t, 256> NaiveCounts(const std::vector<std::uint8_t>& bytes) {
  std::array<std::uint64_t, 256> counts{};
  // The reference counts each byte value once per occurrence, with one counter for each of the 256
  // values.
  for (std::uint8_t b : bytes) ++counts[b];
  return counts;
}

TEST(Md5Test, CountingUpdateDigestsAndCountsEveryByteOnce) {
  // Random bytes with a long run of one value in the middle, fed in pieces
  // that leave every possible remainder in the context's buffer.
  auto bytes = RandomBytes(20000, 11);
  // Bytes 5000 to 8999 become 4000 zeros, so one counter takes a long run of increments.
  std::fill(bytes.begin() + 5000, bytes.begin() + 9000, std::uint8_t{0});
  const std::string expected = ReferenceMd5Hex(bytes);
  // 55, 63, 64 and 65 sit around the block size. 4099 is not a multiple of 64, so the buffered
  // remainder shifts from call to call. 20000 feeds everything in one call.
  for (std::size_t piece : {1, 5, 55, 63, 64, 65, 127, 4096, 4099, 20000}) {
    const Md5Engine engine;
    Md5Context context{};
    engine.Init(context);
    Md5ByteTally tally{};
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::size_t n = std::min(piece, bytes.size() - at);
      // Each call both advances the digest and adds its bytes to the tally. The checks below
      // expect bytes held over in the context's buffer between calls to be counted exactly once.
      engine.UpdateCounting(context, bytes.data() + at, n, tally);
    }
    Md5Digest digest;
    engine.Final(digest, context);
    EXPECT_EQ(DigestToHex(digest), expected) << "pieces of " << piece;
    EXPECT_EQ(TallyCounts(tally), NaiveCounts(bytes)) << "pieces of " << piece;
  }
}

// The sequence sums by their definitions, one byte at a time.
struct NaiveSequence {
  unsigned __int128 products = 0;
  std::uint64_t groups = 0, inside = 0;
};
NaiveSequence NaiveSums(const std::vector<std::uint8_t>& bytes) {
  NaiveSequence sums;
  // There is one product for each neighbouring pair, so n bytes give n - 1 products, and zero or
  // one byte gives 0. Each product is at most 255 * 255 = 65025.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sums.products += bytes[i] * bytes[i + 1];
  // The groups are taken six bytes at a time from the start without overlap, and a tail shorter
  // than six is ignored. For example, 50000 bytes give 8333 groups and 2 bytes left over.
  for (std::size_t i = 0; i + 6 <= bytes.size(); i += 6) {
    // Each group holds two 24-bit big-endian values, each in 0 to 16777215.
    const double x = bytes[i] * 65536.0 + bytes[i + 1] * 256.0 + bytes[i + 2];
    const double y = bytes[i + 3] * 65536.0 + bytes[i + 4] * 256.0 + bytes[i + 5];
    ++sums.groups;
    // The squares are at most about 2^49, below 2^53, so the doubles are exact. A point on the
    // circle, such as x = 16777215 with y = 0, counts as inside because of `<=`.
    if (x * x + y * y <= 16777215.0 * 16777215.0) ++sums.inside;
  }
  return sums;
}

TEST(Md5Test, SequenceUpdateDigestsCountsAndSumsEveryByteOnce) {
  // Random bytes with runs that sit on the circle (FF FF FF 00 00 00) and
  // outside it, fed in pieces that start the rounds at every phase of a
  // 6-byte group and leave every remainder in the context's buffer.
  auto bytes = RandomBytes(50000, 12);
  // 7000 leaves 4 when divided by 6, so the copied pattern does not start on a group boundary that
  // NaiveSums counts. The last copy starts at 8998.
  for (std::size_t at = 7000; at < 9000; at += 6) {
    const std::uint8_t group[6] = {0xff, 0xff, 0xff, 0, 0, 0};
    std::copy(group, group + 6, bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // Groups that lie wholly in this run have x = y = 16777215, whose squares sum to twice the
  // radius squared, so they fall outside.
  std::fill(bytes.begin() + 20000, bytes.begin() + 21000, std::uint8_t{0xff});
  const std::string expected = ReferenceMd5Hex(bytes);
  const NaiveSequence naive = NaiveSums(bytes);
  // 192 is both 3 * 64 and 32 * 6. Pieces of 191, 192 and 193 therefore start calls just before,
  // on and just after a point where block and group boundaries meet.
  for (std::size_t piece : {1, 5, 6, 63, 64, 65, 191, 192, 193, 4099, 50000}) {
    const Md5Engine engine;
    Md5Context context{};
    engine.Init(context);
    Md5ByteTally tally{};
    SequenceSums sums;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::size_t n = std::min(piece, bytes.size() - at);
      // The sums must carry across calls: the pair that spans a piece boundary, a group that is
      // split between pieces, the length, and the first and last byte.
      engine.UpdateCountingSequence(context, bytes.data() + at, n, tally, sums);
    }
    Md5Digest digest;
    engine.Final(digest, context);
    EXPECT_EQ(DigestToHex(digest), expected) << "pieces of " << piece;
    EXPECT_EQ(TallyCounts(tally), NaiveCounts(bytes)) << "pieces of " << piece;
    EXPECT_EQ(sums.length, bytes.size());
    EXPECT_TRUE(sums.adjacent_products == naive.products) << "pieces of " << piece;
    EXPECT_EQ(sums.groups, naive.groups) << "pieces of " << piece;
    EXPECT_EQ(sums.inside, naive.inside) << "pieces of " << piece;
    EXPECT_EQ(sums.first, bytes.front());
    EXPECT_EQ(sums.last, bytes.back());
  }
}

TEST(Md5Test, CountingTransformEqualsPlainTransform) {
  for (unsigned seed : {1u, 2u}) {
    // The data is 40 whole 64-byte blocks, 2560 bytes. With seed 2 every byte is 0xff, so one
    // counter must reach 2560.
    auto bytes = RandomBytes(64 * 40, seed);
    if (seed == 2) std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xff});
    const Md5Engine engine;
    Md5Context plain{}, counting{};
    engine.Init(plain);
    engine.Init(counting);
    Md5ByteTally tally{};
    // Both calls run the block function straight on the state words, with no buffering or padding,
    // so the two states must agree word for word.
    engine.TransformBlocks(plain.state, bytes.data(), 40);
    engine.TransformBlocksCounting(counting.state, bytes.data(), 40, tally);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(plain.state[i], counting.state[i]) << "seed " << seed;
    EXPECT_EQ(TallyCounts(tally), NaiveCounts(bytes)) << "seed " << seed;
  }
}

}  // namespace
}  // namespace skorvan
