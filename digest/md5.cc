// SPDX-License-Identifier: Apache-2.0
#include "digest/md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "digest/hex.h"

namespace skorvan {
namespace {

inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline std::uint64_t LoadBe64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, sizeof v);
}

// One MD5 step is a long serial chain: each step needs the result of the one
// before it. What decides the speed is how few operations lie between the
// newest word `b` and the next result, so everything that does not involve
// `b` is added into `a` first, off that path:
//   a + (message word + constant)   ready steps ahead of time;
//   F: ((c ^ d) & b) ^ d            two operations after b;
//   G: (b & d) + (c & ~d)           the two terms share no set bit, so + is
//                                   |, and c & ~d is added early: one
//                                   operation after b;
//   H: (c ^ d) ^ b                  one operation after b;
//   I: (b | ~d) ^ c                 two operations after b.
// Then one add, one rotate and the add of b. Each step is written as
// separate statements so that the compiler keeps this order instead of
// folding the adds into one three-operand address computation after the
// round function.
//
// Each round function is split into the part without b (Early) and the
// part with it (Late).
struct RoundF {
  static std::uint32_t Early(std::uint32_t, std::uint32_t) { return 0; }
  static std::uint32_t Late(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return ((c ^ d) & b) ^ d;
  }
};
struct RoundG {
  static std::uint32_t Early(std::uint32_t c, std::uint32_t d) { return c & ~d; }
  static std::uint32_t Late(std::uint32_t b, std::uint32_t, std::uint32_t d) { return b & d; }
};
struct RoundH {
  static std::uint32_t Early(std::uint32_t, std::uint32_t) { return 0; }
  static std::uint32_t Late(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (c ^ d) ^ b;
  }
};
struct RoundI {
  static std::uint32_t Early(std::uint32_t, std::uint32_t) { return 0; }
  static std::uint32_t Late(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (b | ~d) ^ c;
  }
};

// The 64 steps over one block. `n` is the step number 0..63; the counting
// variant adds byte n of the block to its tally during step n: those loads
// and increments do not touch the chain and run on execution units that
// the chain leaves idle.
//
// The sequence variant (kTriple = 0, 1, 2: the block's place in a run of
// three blocks that starts on a 6-byte group boundary, 192 bytes holding 32
// whole groups) also tests the Monte Carlo groups against the circle in the
// same idle units: at step n, the group that ends at byte 64 kTriple + n of
// the triple, when one does. Blocks of a triple are adjacent in memory, so
// a group may begin in the block before. (The pair products are cheaper as
// vector multiply-adds beside the rounds: see CompressTriples.)
template <bool kCount, int kTriple = -1>
struct Rounds {
  const std::uint8_t* __restrict block;
  std::uint32_t (*__restrict lanes)[256];
  // The Monte Carlo hits of this block, kept in a register while it is
  // digested (a local Rounds is never aliased); the caller adds them up.
  mutable std::uint64_t inside = 0;

  template <int n>
  [[gnu::always_inline]] void Sequence() const {
    if constexpr (kTriple >= 0) {
      constexpr int g = 64 * kTriple + n;
      if constexpr (g % 6 == 5) {
        const std::uint8_t* q = block + (n - 5);
        if constexpr (g == 5) {
          // The triple's first group: nothing of it may be read before it.
          const std::uint64_t x = (std::uint64_t{q[0]} << 16) | (std::uint64_t{q[1]} << 8) | q[2];
          const std::uint64_t y = (std::uint64_t{q[3]} << 16) | (std::uint64_t{q[4]} << 8) | q[5];
          inside += MonteCarloHit(x, y);
        } else {
          // One 8-byte load that ends with the group: its two bytes before
          // the group lie inside the triple.
          const std::uint64_t w = LoadBe64(q - 2);
          inside += MonteCarloHit((w >> 24) & 0xffffff, w & 0xffffff);
        }
      }
    }
  }

  template <class Round, int n, int s>
  [[gnu::always_inline]] void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, int i,
            std::uint32_t t) const {
    a += LoadLe32(block + 4 * i) + t;
    a += Round::Early(c, d);
    a += Round::Late(b, c, d);
    a = std::rotl(a, s) + b;
    if constexpr (kCount) ++lanes[n & 3][block[n]];
    Sequence<n>();
  }

  [[gnu::always_inline]] void Compress(std::uint32_t state[4]) const {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    Step<RoundF, 0, 7>(a, b, c, d, 0, 0xd76aa478);
    Step<RoundF, 1, 12>(d, a, b, c, 1, 0xe8c7b756);
    Step<RoundF, 2, 17>(c, d, a, b, 2, 0x242070db);
    Step<RoundF, 3, 22>(b, c, d, a, 3, 0xc1bdceee);
    Step<RoundF, 4, 7>(a, b, c, d, 4, 0xf57c0faf);
    Step<RoundF, 5, 12>(d, a, b, c, 5, 0x4787c62a);
    Step<RoundF, 6, 17>(c, d, a, b, 6, 0xa8304613);
    Step<RoundF, 7, 22>(b, c, d, a, 7, 0xfd469501);
    Step<RoundF, 8, 7>(a, b, c, d, 8, 0x698098d8);
    Step<RoundF, 9, 12>(d, a, b, c, 9, 0x8b44f7af);
    Step<RoundF, 10, 17>(c, d, a, b, 10, 0xffff5bb1);
    Step<RoundF, 11, 22>(b, c, d, a, 11, 0x895cd7be);
    Step<RoundF, 12, 7>(a, b, c, d, 12, 0x6b901122);
    Step<RoundF, 13, 12>(d, a, b, c, 13, 0xfd987193);
    Step<RoundF, 14, 17>(c, d, a, b, 14, 0xa679438e);
    Step<RoundF, 15, 22>(b, c, d, a, 15, 0x49b40821);

    Step<RoundG, 16, 5>(a, b, c, d, 1, 0xf61e2562);
    Step<RoundG, 17, 9>(d, a, b, c, 6, 0xc040b340);
    Step<RoundG, 18, 14>(c, d, a, b, 11, 0x265e5a51);
    Step<RoundG, 19, 20>(b, c, d, a, 0, 0xe9b6c7aa);
    Step<RoundG, 20, 5>(a, b, c, d, 5, 0xd62f105d);
    Step<RoundG, 21, 9>(d, a, b, c, 10, 0x02441453);
    Step<RoundG, 22, 14>(c, d, a, b, 15, 0xd8a1e681);
    Step<RoundG, 23, 20>(b, c, d, a, 4, 0xe7d3fbc8);
    Step<RoundG, 24, 5>(a, b, c, d, 9, 0x21e1cde6);
    Step<RoundG, 25, 9>(d, a, b, c, 14, 0xc33707d6);
    Step<RoundG, 26, 14>(c, d, a, b, 3, 0xf4d50d87);
    Step<RoundG, 27, 20>(b, c, d, a, 8, 0x455a14ed);
    Step<RoundG, 28, 5>(a, b, c, d, 13, 0xa9e3e905);
    Step<RoundG, 29, 9>(d, a, b, c, 2, 0xfcefa3f8);
    Step<RoundG, 30, 14>(c, d, a, b, 7, 0x676f02d9);
    Step<RoundG, 31, 20>(b, c, d, a, 12, 0x8d2a4c8a);

    Step<RoundH, 32, 4>(a, b, c, d, 5, 0xfffa3942);
    Step<RoundH, 33, 11>(d, a, b, c, 8, 0x8771f681);
    Step<RoundH, 34, 16>(c, d, a, b, 11, 0x6d9d6122);
    Step<RoundH, 35, 23>(b, c, d, a, 14, 0xfde5380c);
    Step<RoundH, 36, 4>(a, b, c, d, 1, 0xa4beea44);
    Step<RoundH, 37, 11>(d, a, b, c, 4, 0x4bdecfa9);
    Step<RoundH, 38, 16>(c, d, a, b, 7, 0xf6bb4b60);
    Step<RoundH, 39, 23>(b, c, d, a, 10, 0xbebfbc70);
    Step<RoundH, 40, 4>(a, b, c, d, 13, 0x289b7ec6);
    Step<RoundH, 41, 11>(d, a, b, c, 0, 0xeaa127fa);
    Step<RoundH, 42, 16>(c, d, a, b, 3, 0xd4ef3085);
    Step<RoundH, 43, 23>(b, c, d, a, 6, 0x04881d05);
    Step<RoundH, 44, 4>(a, b, c, d, 9, 0xd9d4d039);
    Step<RoundH, 45, 11>(d, a, b, c, 12, 0xe6db99e5);
    Step<RoundH, 46, 16>(c, d, a, b, 15, 0x1fa27cf8);
    Step<RoundH, 47, 23>(b, c, d, a, 2, 0xc4ac5665);

    Step<RoundI, 48, 6>(a, b, c, d, 0, 0xf4292244);
    Step<RoundI, 49, 10>(d, a, b, c, 7, 0x432aff97);
    Step<RoundI, 50, 15>(c, d, a, b, 14, 0xab9423a7);
    Step<RoundI, 51, 21>(b, c, d, a, 5, 0xfc93a039);
    Step<RoundI, 52, 6>(a, b, c, d, 12, 0x655b59c3);
    Step<RoundI, 53, 10>(d, a, b, c, 3, 0x8f0ccc92);
    Step<RoundI, 54, 15>(c, d, a, b, 10, 0xffeff47d);
    Step<RoundI, 55, 21>(b, c, d, a, 1, 0x85845dd1);
    Step<RoundI, 56, 6>(a, b, c, d, 8, 0x6fa87e4f);
    Step<RoundI, 57, 10>(d, a, b, c, 15, 0xfe2ce6e0);
    Step<RoundI, 58, 15>(c, d, a, b, 6, 0xa3014314);
    Step<RoundI, 59, 21>(b, c, d, a, 13, 0x4e0811a1);
    Step<RoundI, 60, 6>(a, b, c, d, 4, 0xf7537e82);
    Step<RoundI, 61, 10>(d, a, b, c, 11, 0xbd3af235);
    Step<RoundI, 62, 15>(c, d, a, b, 2, 0x2ad7d2bb);
    Step<RoundI, 63, 21>(b, c, d, a, 9, 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
};

// Runs the rounds over `blocks` consecutive blocks. The chaining values stay
// in registers from block to block rather than going through `state`.
template <bool kCount>
void CompressBlocks(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks,
                    std::uint32_t (*lanes)[256]) {
  std::uint32_t h[4] = {state[0], state[1], state[2], state[3]};
  for (std::size_t i = 0; i < blocks; ++i) Rounds<kCount>{data + 64 * i, lanes}.Compress(h);
  for (int k = 0; k < 4; ++k) state[k] = h[k];
}

void CompressBlocks(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks) {
  CompressBlocks<false>(state, data, blocks, nullptr);
}

void CompressCountingBlocks(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks,
                            Md5ByteTally& tally) {
  CompressBlocks<true>(state, data, blocks, tally.lanes);
}

void CountLoose(const std::uint8_t* bytes, std::size_t length, Md5ByteTally& tally) {
  for (std::size_t i = 0; i < length; ++i) ++tally.lanes[0][bytes[i]];
}

// Whole triples of blocks, digested, counted and summed in one go. The
// sums must stand on a group boundary with at least one byte taken.
void CompressTriples(std::uint32_t state[4], const std::uint8_t* data, std::size_t triples,
                     Md5ByteTally& tally, SequenceSums& sums) {
  std::uint32_t h[4] = {state[0], state[1], state[2], state[3]};
  std::uint64_t products = 0, inside = 0;
  std::uint32_t last = sums.last;
  for (std::size_t t = 0; t < triples; ++t) {
    const std::uint8_t* triple = data + 192 * t;
    products += last * triple[0];
    // The pairs, in a short loop that the compiler turns into vector
    // multiply-adds: cheaper than one multiply a step in the rounds.
    std::uint32_t pairs = 0;
    for (int i = 0; i < 191; ++i) pairs += std::uint32_t{triple[i]} * triple[i + 1];
    products += pairs;
    const Rounds<true, 0> first{triple, tally.lanes};
    first.Compress(h);
    const Rounds<true, 1> second{triple + 64, tally.lanes};
    second.Compress(h);
    const Rounds<true, 2> third{triple + 128, tally.lanes};
    third.Compress(h);
    inside += first.inside + second.inside + third.inside;
    last = triple[191];
  }
  for (int k = 0; k < 4; ++k) state[k] = h[k];
  sums.adjacent_products += products;
  sums.inside += inside;
  sums.groups += 32 * triples;
  sums.length += 192 * triples;
  sums.last = static_cast<std::uint8_t>(last);
}

// Blocks digested and counted, and added to `sums`: triples in the rounds
// where the sums stand on a group boundary, the few blocks around them
// through AddSequence.
void CompressCountingSequenceBlocks(std::uint32_t state[4], const std::uint8_t* data,
                                    std::size_t blocks, Md5ByteTally& tally,
                                    SequenceSums& sums) {
  const auto one_block = [&](const std::uint8_t* block) {
    CompressBlocks<true>(state, block, 1, tally.lanes);
    AddSequence({block, 64}, sums);
  };
  std::size_t done = 0;
  for (; done < blocks && (sums.length == 0 || sums.length % 6 != 0); ++done) {
    one_block(data + 64 * done);
  }
  const std::size_t triples = (blocks - done) / 3;
  if (triples > 0) CompressTriples(state, data + 64 * done, triples, tally, sums);
  for (done += 3 * triples; done < blocks; ++done) one_block(data + 64 * done);
}

}  // namespace

void Md5Engine::Init(Md5Context& context) const {
  context.state[0] = 0x67452301;
  context.state[1] = 0xefcdab89;
  context.state[2] = 0x98badcfe;
  context.state[3] = 0x10325476;
  context.count[0] = context.count[1] = 0;
}

void Md5Engine::Transform(std::uint32_t state[4], const std::uint8_t block[64]) const {
  CompressBlocks(state, block, 1);
}

void Md5Engine::TransformBlocks(std::uint32_t state[4], const std::uint8_t* data,
                                std::size_t blocks) const {
  CompressBlocks(state, data, blocks);
}

void Md5Engine::TransformBlocksCounting(std::uint32_t state[4], const std::uint8_t* data,
                                        std::size_t blocks, Md5ByteTally& tally) const {
  CompressCountingBlocks(state, data, blocks, tally);
}

void Md5Engine::Update(Md5Context& context, const std::uint8_t* input, std::size_t length) const {
  UpdateImpl(context, input, length, nullptr, nullptr);
}

void Md5Engine::UpdateCounting(Md5Context& context, const std::uint8_t* input, std::size_t length,
                               Md5ByteTally& tally) const {
  UpdateImpl(context, input, length, &tally, nullptr);
}

void Md5Engine::UpdateCountingSequence(Md5Context& context, const std::uint8_t* input,
                                       std::size_t length, Md5ByteTally& tally,
                                       SequenceSums& sums) const {
  UpdateImpl(context, input, length, &tally, &sums);
}

void Md5Engine::UpdateImpl(Md5Context& context, const std::uint8_t* input, std::size_t length,
                           Md5ByteTally* tally, SequenceSums* sums) const {
  std::size_t index = (context.count[0] >> 3) & 63;
  const auto low_bits = static_cast<std::uint32_t>(length << 3);
  context.count[0] += low_bits;
  if (context.count[0] < low_bits) ++context.count[1];
  context.count[1] += static_cast<std::uint32_t>(length >> 29);

  // Bytes that pass through the context's buffer are counted as they are
  // copied in; whole blocks taken straight from `input` while transformed.
  const std::size_t part = 64 - index;
  std::size_t i = 0;
  if (length >= part) {
    std::memcpy(context.buffer + index, input, part);
    if (tally) CountLoose(input, part, *tally);
    if (sums) AddSequence({input, part}, *sums);
    Transform(context.state, context.buffer);
    const std::size_t blocks = (length - part) / 64;
    if (sums) {
      CompressCountingSequenceBlocks(context.state, input + part, blocks, *tally, *sums);
    } else if (tally) {
      CompressCountingBlocks(context.state, input + part, blocks, *tally);
    } else {
      CompressBlocks(context.state, input + part, blocks);
    }
    i = part + 64 * blocks;
    index = 0;
  }
  if (length > i) {
    std::memcpy(context.buffer + index, input + i, length - i);
    if (tally) CountLoose(input + i, length - i, *tally);
    if (sums) AddSequence({input + i, length - i}, *sums);
  }
}

void Md5Engine::Final(Md5Digest& digest, Md5Context& context) const {
  static constexpr std::uint8_t kPadding[64] = {0x80};
  std::uint8_t bits[8];
  StoreLe32(bits, context.count[0]);
  StoreLe32(bits + 4, context.count[1]);
  const std::size_t index = (context.count[0] >> 3) & 63;
  const std::size_t pad = index < 56 ? 56 - index : 120 - index;
  Update(context, kPadding, pad);
  Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) StoreLe32(digest.data() + 4 * i, context.state[i]);
  std::memset(&context, 0, sizeof context);
}

std::string DigestToHex(const Md5Digest& digest) { return HexText(digest); }

Md5Digester::Md5Digester() : engine_(std::make_unique<Md5Engine>()), context_{} {
  engine_->Init(context_);
}

void Md5Digester::Update(std::span<const std::uint8_t> bytes) {
  engine_->Update(context_, bytes.data(), bytes.size());
}

std::string Md5Digester::HexDigest() {
  Md5Digest digest;
  engine_->Final(digest, context_);
  return DigestToHex(digest);
}

}  // namespace skorvan
