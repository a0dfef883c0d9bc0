// SPDX-License-Identifier: Apache-2.0
#include "streams/candidates.h"

#include "streams/headerless.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace skorvan {
namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool IsZlibPair(unsigned cmf, unsigned flg) {
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && (flg & 0x20) == 0;
}

// The magics' tests of the header comment, at `p` with `n` bytes
// available. (No magic's first two bytes are a valid zlib pair, so a
// position is a candidate of one codec at most.)
void TestMagic(const std::uint8_t* p, std::size_t n, std::size_t position, std::vector<Candidate>& out) {
  if (n < 3) return;
  switch (p[0]) {
    case 0x1f:
      if (n >= 10 && p[1] == 0x8b && p[2] == 0x08 && (p[3] & 0xE0) == 0) out.push_back({position, Codec::kGzip});
      break;
    case 0xfd:
      if (n >= 12 && p[1] == 0x37 && p[2] == 0x7a && p[3] == 0x58 && p[4] == 0x5a && p[5] == 0 && p[6] == 0 &&
          (p[7] & 0xF0) == 0 && crc32(0, p + 6, 2) == Le32(p + 8)) {
        out.push_back({position, Codec::kXz});
      }
      break;
    case 'B':
      if (n >= 10 && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9') {
        static constexpr std::uint8_t kBlock[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
        static constexpr std::uint8_t kEnd[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
        bool block = true, end = true;
        for (int i = 0; i < 6; ++i) {
          block = block && p[4 + i] == kBlock[i];
          end = end && p[4 + i] == kEnd[i];
        }
        if (block || end) out.push_back({position, Codec::kBzip2});
      }
      break;
    case 0x28:
      if (n >= 5 && p[1] == 0xb5 && p[2] == 0x2f && p[3] == 0xfd && (p[4] & 0x08) == 0) {
        out.push_back({position, Codec::kZstd});
      }
      break;
    case 0x04:
      if (n >= 7 && p[1] == 0x22 && p[2] == 0x4d && p[3] == 0x18 && (p[4] >> 6) == 1 && (p[4] & 0x02) == 0 &&
          (p[5] & 0x8F) == 0 && ((p[5] >> 4) & 7) >= 4) {
        out.push_back({position, Codec::kLz4});
      }
      break;
    case 'P':
      if (n >= 10 && p[1] == 'K' && p[2] == 3 && p[3] == 4 && (p[6] & 1) == 0 && p[8] == 8 && p[9] == 0) {
        out.push_back({position, Codec::kZip});
      }
      break;
    default:
      break;
  }
}

// The zlib test at a valid CMF/FLG pair.
void TestZlib(const std::uint8_t* p, std::size_t n, std::size_t position, std::vector<Candidate>& out) {
  if (n >= 3 && ZlibDeflatePossible(std::span<const std::uint8_t>(p + 2, n - 2))) {
    out.push_back({position, Codec::kZlib});
  }
}

void TestPosition(const std::uint8_t* p, std::size_t n, std::size_t position, std::vector<Candidate>& out) {
  if (n >= 2 && IsZlibPair(p[0], p[1])) {
    TestZlib(p, n, position, out);
  } else {
    TestMagic(p, n, position, out);
  }
}

// The bytes a test at `at` may look at.
std::size_t Lookahead(std::size_t size, std::size_t at) {
  return size - at < kDeflateLookahead ? size - at : kDeflateLookahead;
}

// The positions [p, end) one at a time.
std::size_t ScanScalar(const std::uint8_t* data, std::size_t size, std::size_t end, std::size_t p,
                       std::vector<Candidate>& out) {
  for (; p < end; ++p) TestPosition(data + p, Lookahead(size, p), p, out);
  return p;
}

// Tests the positions p + bit for the set bits of `magic` (a magic's first
// two bytes) and of `zlib` (a valid CMF/FLG pair).
void TestMasks(const std::uint8_t* data, std::size_t size, std::size_t p, std::uint64_t magic, std::uint64_t zlib,
               std::vector<Candidate>& out) {
  std::uint64_t mask = magic | zlib;
  while (mask != 0) {
    const unsigned bit = static_cast<unsigned>(__builtin_ctzll(mask));
    const std::size_t at = p + bit;
    mask &= mask - 1;
    if (zlib >> bit & 1) {
      TestZlib(data + at, Lookahead(size, at), at, out);
    } else {
      TestMagic(data + at, Lookahead(size, at), at, out);
    }
  }
}

// The two-byte prefixes of the fixed magics (one bit each in the
// nibble tables of the vector scans), and the SSE2 scan's zlib pair test
// on 16-bit lanes: a multiple of 31 is found by multiplying by 31's
// inverse modulo 2^16, the product then being at most 65535 / 31.
constexpr std::uint8_t kFirst[6] = {0x1f, 0xfd, 'B', 0x28, 0x04, 'P'};
constexpr std::uint8_t kSecond[6] = {0x8b, 0x37, 'Z', 0xb5, 0x22, 'K'};
constexpr std::uint16_t kInverse31 = 0x7bdf;
constexpr std::uint16_t kBound31 = 65535 / 31;
constexpr std::uint16_t kZlibMask = 0x8F20;   // CM's high bit and low nibble, FDICT
constexpr std::uint16_t kZlibValue = 0x0800;  // CM 8, FDICT clear

#if defined(__SSE2__)
// Sixteen positions at a time.
std::size_t ScanSse2(const std::uint8_t* data, std::size_t size, std::size_t end, std::size_t p,
                     std::vector<Candidate>& out) {
  const __m128i inverse31 = _mm_set1_epi16(static_cast<short>(kInverse31));
  const __m128i bound31 = _mm_set1_epi16(kBound31);
  const __m128i zlib_mask = _mm_set1_epi16(static_cast<short>(kZlibMask));
  const __m128i zlib_value = _mm_set1_epi16(kZlibValue);
  const __m128i zero = _mm_setzero_si128();
  __m128i first[6], second[6];
  for (int i = 0; i < 6; ++i) {
    first[i] = _mm_set1_epi8(static_cast<char>(kFirst[i]));
    second[i] = _mm_set1_epi8(static_cast<char>(kSecond[i]));
  }
  // Big-endian pairs of each 16-bit lane, tested as zlib headers.
  auto zlib_lanes = [&](__m128i v) {
    const __m128i w = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    const __m128i product = _mm_mullo_epi16(w, inverse31);
    const __m128i divisible = _mm_cmpeq_epi16(_mm_subs_epu16(product, bound31), zero);
    const __m128i shape = _mm_cmpeq_epi16(_mm_and_si128(w, zlib_mask), zlib_value);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(divisible, shape))) & 0x5555u;
  };
  const __m128i type_bits = _mm_set1_epi8(6);
  while (p + 18 <= size && p + 16 <= end) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p + 2));
    __m128i hits = zero;
    for (int i = 0; i < 6; ++i) {
      hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(v0, first[i]), _mm_cmpeq_epi8(v1, second[i])));
    }
    const unsigned magic = static_cast<unsigned>(_mm_movemask_epi8(hits));
    // A first deflate block of the reserved type (3) is no zlib candidate.
    const unsigned reserved =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v2, type_bits), type_bits)));
    const unsigned zlib = (zlib_lanes(v0) | zlib_lanes(v1) << 1) & ~reserved;
    if ((magic | zlib) != 0) TestMasks(data, size, p, magic, zlib, out);
    p += 16;
  }
  return p;
}

// All ones in the byte lanes whose CMF (in `cmf`) and FLG (in `flg`, the
// next bytes) pass the zlib pair test. CMF*256 + FLG is a multiple of 31
// when FLG = -8 x CMF modulo 31 (256 = 8 modulo 31): FLG's residue is
// taken from its nibbles (16 x high, looked up, plus low, less 31 once),
// the residue it needs from CMF's high nibble (CMF's low nibble is 8).
__attribute__((target("avx2"))) inline __m256i ZlibPairsAvx2(__m256i cmf, __m256i flg) {
  const __m256i nibble = _mm256_set1_epi8(15);
  const __m256i sixteen_times = _mm256_setr_epi8(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23,
                                                 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m256i needed = _mm256_setr_epi8(29, 25, 21, 17, 13, 9, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                          29, 25, 21, 17, 13, 9, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i sum = _mm256_add_epi8(
      _mm256_shuffle_epi8(sixteen_times, _mm256_and_si256(_mm256_srli_epi16(flg, 4), nibble)),
      _mm256_and_si256(flg, nibble));
  const __m256i residue = _mm256_min_epu8(sum, _mm256_sub_epi8(sum, _mm256_set1_epi8(31)));
  const __m256i need = _mm256_shuffle_epi8(needed, _mm256_and_si256(_mm256_srli_epi16(cmf, 4), nibble));
  const __m256i method = _mm256_cmpeq_epi8(_mm256_and_si256(cmf, _mm256_set1_epi8(static_cast<char>(0x8F))),
                                           _mm256_set1_epi8(8));
  const __m256i no_dictionary =
      _mm256_cmpeq_epi8(_mm256_and_si256(flg, _mm256_set1_epi8(0x20)), _mm256_setzero_si256());
  return _mm256_and_si256(_mm256_and_si256(method, no_dictionary), _mm256_cmpeq_epi8(residue, need));
}

// Thirty-two positions at a time, on CPUs with AVX2 (chosen at run time).
// The six magics' first bytes have six different low nibbles, so a
// position's low nibble names the one magic it can start: a table gives
// that magic's first byte, another its second, and both are compared with
// the position's bytes. The zlib pairs are tested on byte lanes
// (ZlibPairsAvx2).
__attribute__((target("avx2"))) std::size_t ScanAvx2(const std::uint8_t* data, std::size_t size,
                                                       std::size_t end, std::size_t p,
                                                       std::vector<Candidate>& out) {
  alignas(32) std::uint8_t tables[2][32];
  for (int lane = 0; lane < 32; ++lane) {
    tables[0][lane] = static_cast<std::uint8_t>((lane & 15) ^ 1);  // matches no byte of this low nibble
    tables[1][lane] = 0;
  }
  for (int i = 0; i < 6; ++i) {
    for (int lane = 0; lane < 32; lane += 16) {
      tables[0][lane + (kFirst[i] & 15)] = kFirst[i];
      tables[1][lane + (kFirst[i] & 15)] = kSecond[i];
    }
  }
  const __m256i first = _mm256_load_si256(reinterpret_cast<const __m256i*>(tables[0]));
  const __m256i second = _mm256_load_si256(reinterpret_cast<const __m256i*>(tables[1]));
  const __m256i nibble = _mm256_set1_epi8(15);
  const __m256i type_bits = _mm256_set1_epi8(6);
  struct Hit {
    std::size_t p;
    std::uint32_t magic, zlib;
  };
  constexpr std::size_t kHits = 64;
  Hit hits[kHits];
  // The vectors [p, p + 32) within `end` with the 34 bytes they look at.
  if (size < 34 || end < 32) return p;
  const std::size_t last = std::min(size - 34, end - 32);
  while (p <= last) {
   std::size_t count = 0;
   for (std::size_t k = 0; k < kHits && p <= last; ++k, p += 32) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + 1));
    const __m256i low = _mm256_and_si256(v0, nibble);
    const __m256i magic = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(first, low), v0),
                                           _mm256_cmpeq_epi8(_mm256_shuffle_epi8(second, low), v1));
    __m256i zlib = ZlibPairsAvx2(v0, v1);
    // A first deflate block of the reserved type (3) is no zlib candidate.
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + 2));
    const __m256i bad = _mm256_cmpeq_epi8(_mm256_and_si256(v2, type_bits), type_bits);
    zlib = _mm256_andnot_si256(bad, zlib);
    // Noted without a branch (in machine code about one vector in three
    // has a position to test, too many for a branch to guess), and tested
    // a stretch at a time.
    const std::uint32_t magic_mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(magic));
    const std::uint32_t zlib_mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(zlib));
    hits[count] = {p, magic_mask, zlib_mask};
    count += (magic_mask | zlib_mask) != 0;
   }
   for (std::size_t i = 0; i < count; ++i) TestMasks(data, size, hits[i].p, hits[i].magic, hits[i].zlib, out);
  }
  return p;
}
#endif

// The codecs without a header (streams/headerless.h), at every position:
// raw deflate and LZMA-alone starts, one position at a time from `p` on.
void ScanHeaderlessScalar(const std::uint8_t* data, std::size_t size, std::size_t end, std::size_t p,
                          std::vector<Candidate>& out) {
  for (; p < end; ++p) {
    const std::size_t n = Lookahead(size, p);
    if (n >= 10 && RawDeflateStartPossible(std::span<const std::uint8_t>(data + p, n))) {
      out.push_back({p, Codec::kDeflate});
    }
    if (n >= 14 && LzmaAloneStartPossible(std::span<const std::uint8_t>(data + p, n)) &&
        LzmaAloneProbe(std::span<const std::uint8_t>(data + p, n))) {
      out.push_back({p, Codec::kLzma});
    }
  }
}

#if defined(__SSE2__)
// The bits from bit S on of the bytes `at` (each lane's byte) and `next`
// (the bytes one further on), in every byte lane: the high byte of a 16-bit
// lane takes its next byte's bits from the shift left of `next`.
template <int S>
__attribute__((target("avx2"))) inline __m256i BitsAt(__m256i at, __m256i next) {
  return _mm256_or_si256(_mm256_srli_epi16(at, S), _mm256_slli_epi16(next, 8 - S));
}

// The Kraft term (in units of 2^-7) of the code-length code's length I in
// every lane (`v`: the bytes from each lane's position on, v[k] from k
// on), 0 where I is not among the HCLEN + 4 lengths the header counts.
template <int I>
__attribute__((target("avx2"))) inline __m256i KraftTerm(const __m256i* v, __m256i hclen) {
  constexpr int kBit = 17 + 3 * I;
  const __m256i kraft = _mm256_setr_epi8(0, 64, 32, 16, 8, 4, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 64, 32, 16, 8, 4, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  __m256i bits;
  if constexpr (kBit % 8 <= 5) {
    bits = _mm256_srli_epi16(v[kBit / 8], kBit % 8);  // within the byte
  } else {
    bits = BitsAt<kBit % 8>(v[kBit / 8], v[kBit / 8 + 1]);
  }
  const __m256i term = _mm256_shuffle_epi8(kraft, _mm256_and_si256(bits, _mm256_set1_epi8(7)));
  if constexpr (I < 4) return term;
  return _mm256_and_si256(term, _mm256_cmpgt_epi8(hclen, _mm256_set1_epi8(I - 4)));
}

// Their sum, saturating: a sum above 1 stays above it.
template <int... I>
__attribute__((target("avx2"))) inline __m256i KraftSum(const __m256i* v, __m256i hclen,
                                                          std::integer_sequence<int, I...>) {
  __m256i sum = _mm256_setzero_si256();
  ((sum = _mm256_adds_epu8(sum, KraftTerm<I>(v, hclen))), ...);
  return sum;
}

// The same, 32 positions at a time. The whole of RawDeflateQuick runs on
// byte lanes: the block type and the counts; then the code-length code's
// 3-bit lengths, each at the same bit offset from every lane's position
// (so one pair of 16-bit shifts of the bytes from that offset on gives it
// in every lane), turned into their Kraft terms by a table lookup, kept
// where the length is among the HCLEN + 4 the header counts, and summed
// (saturating: any sum above 1 stays above it). About one position in a
// thousand is left to the scalar tests in random bytes, one in 460 in
// machine code. LZMA-alone: a properties byte below 225, a dictionary size
// whose low byte is 0 and whose others are not all 0, a declared size whose
// top three bytes are all 0 or all 0xFF, a range coder that starts with 0,
// then the scalar test.
__attribute__((target("avx2"))) void ScanHeaderlessAvx2(const std::uint8_t* data, std::size_t size,
                                                          std::size_t end, std::vector<Candidate>& out) {
  const __m256i six = _mm256_set1_epi8(6), four = _mm256_set1_epi8(4);
  const __m256i high5 = _mm256_set1_epi8(static_cast<char>(0xF8)), most_high = _mm256_set1_epi8(static_cast<char>(0xE8));
  const __m256i low5 = _mm256_set1_epi8(0x1F), most_low = _mm256_set1_epi8(29);
  const __m256i most_properties = _mm256_set1_epi8(static_cast<char>(224)), zero = _mm256_setzero_si256();
  const __m256i fifteen = _mm256_set1_epi8(15), one = _mm256_set1_epi8(static_cast<char>(128));
  std::size_t p = 0;
  while (p + 32 <= end && p + 32 + 13 <= size) {
    __m256i v[10];
    for (int k = 0; k < 10; ++k) v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + k));
    const __m256i v0 = v[0], v1 = v[1];
    const __m256i v13 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + 13));
    const __m256i high = _mm256_and_si256(v0, high5), low = _mm256_and_si256(v1, low5);
    __m256i dynamic = _mm256_and_si256(
        _mm256_cmpeq_epi8(_mm256_and_si256(v0, six), four),
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(high, most_high), high),
                         _mm256_cmpeq_epi8(_mm256_min_epu8(low, most_low), low)));
    const __m256i hclen = _mm256_and_si256(BitsAt<5>(v[1], v[2]), fifteen);
    const __m256i sum = KraftSum(v, hclen, std::make_integer_sequence<int, 19>());
    dynamic = _mm256_and_si256(dynamic, _mm256_cmpeq_epi8(sum, one));
    // A dictionary of 4 KiB or more of the sizes allowed has a low byte of
    // 0; a declared size below 2^38, or -1, has its top three bytes all 0
    // or all 0xFF.
    const __m256i v10 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + 10));
    const __m256i v11 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + 11));
    const __m256i v12 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + 12));
    const __m256i top = _mm256_and_si256(_mm256_cmpeq_epi8(v10, v11), _mm256_cmpeq_epi8(v11, v12));
    const __m256i size_shape = _mm256_and_si256(
        top, _mm256_or_si256(_mm256_cmpeq_epi8(v12, zero), _mm256_cmpeq_epi8(v12, _mm256_set1_epi8(-1))));
    // ... and one of its three high bytes is not 0.
    const __m256i dictionary_high = _mm256_or_si256(_mm256_or_si256(v[2], v[3]), v[4]);
    const __m256i lzma = _mm256_andnot_si256(
        _mm256_cmpeq_epi8(dictionary_high, zero),
        _mm256_and_si256(
            _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v13, zero), _mm256_cmpeq_epi8(v1, zero)), size_shape),
            _mm256_cmpeq_epi8(_mm256_min_epu8(v0, most_properties), v0)));
    std::uint32_t deflate_mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(dynamic));
    const std::uint32_t lzma_mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(lzma));
    std::uint32_t mask = deflate_mask | lzma_mask;
    while (mask != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      mask &= mask - 1;
      const std::size_t at = p + bit;
      if ((deflate_mask >> bit & 1) &&
          RawDeflateStartPossible(std::span<const std::uint8_t>(data + at, Lookahead(size, at)))) {
        out.push_back({at, Codec::kDeflate});
      }
      if ((lzma_mask >> bit & 1) &&
          LzmaAloneStartPossible(std::span<const std::uint8_t>(data + at, Lookahead(size, at))) &&
          LzmaAloneProbe(std::span<const std::uint8_t>(data + at, Lookahead(size, at)))) {
        out.push_back({at, Codec::kLzma});
      }
    }
    p += 32;
  }
  ScanHeaderlessScalar(data, size, end, p, out);
}
#endif

bool HasAvx2() {
#if defined(__SSE2__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

}  // namespace

bool FindCandidatesWith(ScanKernel kernel, std::span<const std::uint8_t> bytes, std::size_t end,
                        std::vector<Candidate>& out, StreamOptions options) {
  const std::uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t p = 0;
  const std::size_t first = out.size();
#if defined(__SSE2__)
  if (kernel == ScanKernel::kAvx2 && !HasAvx2()) return false;
  if (kernel == ScanKernel::kAvx2) p = ScanAvx2(data, size, end, p, out);
  if (kernel != ScanKernel::kPortable) p = ScanSse2(data, size, end, p, out);
#else
  if (kernel != ScanKernel::kPortable) return false;
#endif
  ScanScalar(data, size, end, p, out);
  if (!options.headerless) return true;
  // The codecs without a header, merged in: by position, then by codec.
  const std::size_t headed = out.size();
#if defined(__SSE2__)
  if (kernel == ScanKernel::kAvx2) {
    ScanHeaderlessAvx2(data, size, end, out);
  } else {
    ScanHeaderlessScalar(data, size, end, 0, out);
  }
#else
  ScanHeaderlessScalar(data, size, end, 0, out);
#endif
  std::inplace_merge(out.begin() + static_cast<std::ptrdiff_t>(first), out.begin() + static_cast<std::ptrdiff_t>(headed),
                     out.end(), [](const Candidate& a, const Candidate& b) {
                       return a.position != b.position ? a.position < b.position : a.codec < b.codec;
                     });
  return true;
}

void FindCandidates(std::span<const std::uint8_t> bytes, std::size_t end, std::vector<Candidate>& out,
                    StreamOptions options) {
  if (FindCandidatesWith(ScanKernel::kAvx2, bytes, end, out, options)) return;
  if (FindCandidatesWith(ScanKernel::kSse2, bytes, end, out, options)) return;
  FindCandidatesWith(ScanKernel::kPortable, bytes, end, out, options);
}

}  // namespace skorvan
