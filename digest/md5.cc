#include "digest/md5.h"

#include <cstring>

namespace skorvan {
namespace {

inline std::uint32_t Rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Round functions. G is written as (x & z) + (y & ~z): the two terms never
// share a set bit, so + equals | and the adds can start earlier.
#define MD5_STEP_F(a, b, c, d, x, s, t) \
  a += (((c) ^ (d)) & (b)) ^ (d);       \
  a += (x) + (t);                       \
  a = Rotl(a, s) + (b)
#define MD5_STEP_G(a, b, c, d, x, s, t) \
  a += (x) + (t);                       \
  a += ((b) & (d)) + ((c) & ~(d));      \
  a = Rotl(a, s) + (b)
#define MD5_STEP_H(a, b, c, d, x, s, t) \
  a += ((b) ^ (c) ^ (d)) + (x) + (t);   \
  a = Rotl(a, s) + (b)
#define MD5_STEP_I(a, b, c, d, x, s, t) \
  a += ((c) ^ ((b) | ~(d))) + (x) + (t); \
  a = Rotl(a, s) + (b)

void Compress(std::uint32_t state[4], const std::uint8_t* block) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  MD5_STEP_F(a, b, c, d, x[0], 7, 0xd76aa478);
  MD5_STEP_F(d, a, b, c, x[1], 12, 0xe8c7b756);
  MD5_STEP_F(c, d, a, b, x[2], 17, 0x242070db);
  MD5_STEP_F(b, c, d, a, x[3], 22, 0xc1bdceee);
  MD5_STEP_F(a, b, c, d, x[4], 7, 0xf57c0faf);
  MD5_STEP_F(d, a, b, c, x[5], 12, 0x4787c62a);
  MD5_STEP_F(c, d, a, b, x[6], 17, 0xa8304613);
  MD5_STEP_F(b, c, d, a, x[7], 22, 0xfd469501);
  MD5_STEP_F(a, b, c, d, x[8], 7, 0x698098d8);
  MD5_STEP_F(d, a, b, c, x[9], 12, 0x8b44f7af);
  MD5_STEP_F(c, d, a, b, x[10], 17, 0xffff5bb1);
  MD5_STEP_F(b, c, d, a, x[11], 22, 0x895cd7be);
  MD5_STEP_F(a, b, c, d, x[12], 7, 0x6b901122);
  MD5_STEP_F(d, a, b, c, x[13], 12, 0xfd987193);
  MD5_STEP_F(c, d, a, b, x[14], 17, 0xa679438e);
  MD5_STEP_F(b, c, d, a, x[15], 22, 0x49b40821);

  MD5_STEP_G(a, b, c, d, x[1], 5, 0xf61e2562);
  MD5_STEP_G(d, a, b, c, x[6], 9, 0xc040b340);
  MD5_STEP_G(c, d, a, b, x[11], 14, 0x265e5a51);
  MD5_STEP_G(b, c, d, a, x[0], 20, 0xe9b6c7aa);
  MD5_STEP_G(a, b, c, d, x[5], 5, 0xd62f105d);
  MD5_STEP_G(d, a, b, c, x[10], 9, 0x02441453);
  MD5_STEP_G(c, d, a, b, x[15], 14, 0xd8a1e681);
  MD5_STEP_G(b, c, d, a, x[4], 20, 0xe7d3fbc8);
  MD5_STEP_G(a, b, c, d, x[9], 5, 0x21e1cde6);
  MD5_STEP_G(d, a, b, c, x[14], 9, 0xc33707d6);
  MD5_STEP_G(c, d, a, b, x[3], 14, 0xf4d50d87);
  MD5_STEP_G(b, c, d, a, x[8], 20, 0x455a14ed);
  MD5_STEP_G(a, b, c, d, x[13], 5, 0xa9e3e905);
  MD5_STEP_G(d, a, b, c, x[2], 9, 0xfcefa3f8);
  MD5_STEP_G(c, d, a, b, x[7], 14, 0x676f02d9);
  MD5_STEP_G(b, c, d, a, x[12], 20, 0x8d2a4c8a);

  MD5_STEP_H(a, b, c, d, x[5], 4, 0xfffa3942);
  MD5_STEP_H(d, a, b, c, x[8], 11, 0x8771f681);
  MD5_STEP_H(c, d, a, b, x[11], 16, 0x6d9d6122);
  MD5_STEP_H(b, c, d, a, x[14], 23, 0xfde5380c);
  MD5_STEP_H(a, b, c, d, x[1], 4, 0xa4beea44);
  MD5_STEP_H(d, a, b, c, x[4], 11, 0x4bdecfa9);
  MD5_STEP_H(c, d, a, b, x[7], 16, 0xf6bb4b60);
  MD5_STEP_H(b, c, d, a, x[10], 23, 0xbebfbc70);
  MD5_STEP_H(a, b, c, d, x[13], 4, 0x289b7ec6);
  MD5_STEP_H(d, a, b, c, x[0], 11, 0xeaa127fa);
  MD5_STEP_H(c, d, a, b, x[3], 16, 0xd4ef3085);
  MD5_STEP_H(b, c, d, a, x[6], 23, 0x04881d05);
  MD5_STEP_H(a, b, c, d, x[9], 4, 0xd9d4d039);
  MD5_STEP_H(d, a, b, c, x[12], 11, 0xe6db99e5);
  MD5_STEP_H(c, d, a, b, x[15], 16, 0x1fa27cf8);
  MD5_STEP_H(b, c, d, a, x[2], 23, 0xc4ac5665);

  MD5_STEP_I(a, b, c, d, x[0], 6, 0xf4292244);
  MD5_STEP_I(d, a, b, c, x[7], 10, 0x432aff97);
  MD5_STEP_I(c, d, a, b, x[14], 15, 0xab9423a7);
  MD5_STEP_I(b, c, d, a, x[5], 21, 0xfc93a039);
  MD5_STEP_I(a, b, c, d, x[12], 6, 0x655b59c3);
  MD5_STEP_I(d, a, b, c, x[3], 10, 0x8f0ccc92);
  MD5_STEP_I(c, d, a, b, x[10], 15, 0xffeff47d);
  MD5_STEP_I(b, c, d, a, x[1], 21, 0x85845dd1);
  MD5_STEP_I(a, b, c, d, x[8], 6, 0x6fa87e4f);
  MD5_STEP_I(d, a, b, c, x[15], 10, 0xfe2ce6e0);
  MD5_STEP_I(c, d, a, b, x[6], 15, 0xa3014314);
  MD5_STEP_I(b, c, d, a, x[13], 21, 0x4e0811a1);
  MD5_STEP_I(a, b, c, d, x[4], 6, 0xf7537e82);
  MD5_STEP_I(d, a, b, c, x[11], 10, 0xbd3af235);
  MD5_STEP_I(c, d, a, b, x[2], 15, 0x2ad7d2bb);
  MD5_STEP_I(b, c, d, a, x[9], 21, 0xeb86d391);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

}  // namespace

void Md5Engine::Init(Md5Context& context) const {
  context.state[0] = 0x67452301;
  context.state[1] = 0xefcdab89;
  context.state[2] = 0x98badcfe;
  context.state[3] = 0x10325476;
  context.count[0] = context.count[1] = 0;
}

void Md5Engine::Transform(std::uint32_t state[4], const std::uint8_t block[64]) const {
  Compress(state, block);
}

void Md5Engine::TransformBlocks(std::uint32_t state[4], const std::uint8_t* data,
                                std::size_t blocks) const {
  for (std::size_t i = 0; i < blocks; ++i) Compress(state, data + 64 * i);
}

void Md5Engine::Update(Md5Context& context, const std::uint8_t* input, std::size_t length) const {
  std::size_t index = (context.count[0] >> 3) & 63;
  const auto low_bits = static_cast<std::uint32_t>(length << 3);
  context.count[0] += low_bits;
  if (context.count[0] < low_bits) ++context.count[1];
  context.count[1] += static_cast<std::uint32_t>(length >> 29);

  const std::size_t part = 64 - index;
  std::size_t i = 0;
  if (length >= part) {
    std::memcpy(context.buffer + index, input, part);
    Transform(context.state, context.buffer);
    const std::size_t blocks = (length - part) / 64;
    TransformBlocks(context.state, input + part, blocks);
    i = part + 64 * blocks;
    index = 0;
  }
  if (length > i) std::memcpy(context.buffer + index, input + i, length - i);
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

std::string DigestToHex(const Md5Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(32, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return text;
}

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
