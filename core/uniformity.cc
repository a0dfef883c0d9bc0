// SPDX-License-Identifier: Apache-2.0
#include "core/uniformity.h"

#include <algorithm>
#include <boost/math/distributions/binomial.hpp>
#include <cstring>
#include <numeric>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/randomness.h"

namespace skorvan {
namespace {

// The bit population count; compiled twice below, once for processors with
// the popcnt instruction and once without.
[[gnu::always_inline]] inline int Ones(std::uint64_t w) { return __builtin_popcountll(w); }

[[gnu::always_inline]] inline void EndChunkIfFull(UniformitySums& s) {
  if (s.chunk_fill != kChunkBytes) return;
  ++s.chunks;
  const int deviation = static_cast<int>(s.chunk_ones) - 256;
  s.lumpy_chunks += (deviation >= kLumpyDeviation || deviation <= -kLumpyDeviation) ? 1 : 0;
  s.chunk_ones = 0;
  s.chunk_fill = 0;
}

[[gnu::always_inline]] inline void AddByte(std::uint8_t b, UniformitySums& s) {
  if (s.length == 0) {
    s.first = b;
    s.transitions += static_cast<std::uint64_t>(Ones((b ^ (b << 1)) & 0xfe));
  } else {
    const unsigned before = (unsigned{b} << 1) | (s.last >> 7);
    s.transitions += static_cast<std::uint64_t>(Ones((b ^ before) & 0xff));
    s.byte_changes += static_cast<std::uint64_t>(Ones(b ^ s.last));
  }
  s.chunk_ones += static_cast<std::uint32_t>(Ones(b));
  ++s.chunk_fill;
  EndChunkIfFull(s);
  s.last = b;
  ++s.length;
}

// Bytes one by one until the run's length is a multiple of 8, then whole
// 64-bit words: read little-endian, a word's bit k is stream bit k, so
// shifting it up one bit (the previous byte's top bit shifted in) lines
// each bit up with the one before it, and shifting it up a byte lines each
// byte up with the one before it.
[[gnu::always_inline]] inline void Accumulate(std::span<const std::uint8_t> bytes,
                                              UniformitySums& s) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0 && (s.length == 0 || s.length % 8 != 0)) {
    AddByte(*p++, s);
    --n;
  }
  std::uint64_t transitions = 0, changes = 0;
  std::uint64_t last = s.last;
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    transitions += static_cast<std::uint64_t>(Ones(w ^ ((w << 1) | (last >> 7))));
    changes += static_cast<std::uint64_t>(Ones(w ^ ((w << 8) | last)));
    s.chunk_ones += static_cast<std::uint32_t>(Ones(w));
    s.chunk_fill += 8;
    EndChunkIfFull(s);
    last = w >> 56;
    s.length += 8;
  }
  s.transitions += transitions;
  s.byte_changes += changes;
  s.last = static_cast<std::uint8_t>(last);
  for (; n > 0; --n) AddByte(*p++, s);
}

[[gnu::target("popcnt")]] void AccumulateWithPopcnt(std::span<const std::uint8_t> bytes,
                                                    UniformitySums& s) {
  Accumulate(bytes, s);
}

void AccumulatePlain(std::span<const std::uint8_t> bytes, UniformitySums& s) {
  Accumulate(bytes, s);
}

#if defined(__x86_64__)
// The count of one bits in each byte: a table look-up of each nibble.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i ByteOnes(__m256i v) {
  const __m256i nibble_ones = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                               0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low_nibbles = _mm256_set1_epi8(0x0f);
  const __m256i low = _mm256_shuffle_epi8(nibble_ones, _mm256_and_si256(v, low_nibbles));
  const __m256i high =
      _mm256_shuffle_epi8(nibble_ones, _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibbles));
  return _mm256_add_epi8(low, high);
}

// Each byte of `x` with the bit before each of its bits: its own bits moved
// up one, and the top bit of the byte before it (the same byte of `y`) at
// the bottom.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i BitsBefore(__m256i x, __m256i y) {
  return _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(x, 1), _mm256_set1_epi8(static_cast<char>(0xfe))),
                         _mm256_and_si256(_mm256_srli_epi16(y, 7), _mm256_set1_epi8(1)));
}

// The sum of the four 64-bit lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t LaneSum(__m256i v) {
  const __m128i two = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(two) + _mm_extract_epi64(two, 1));
}

// A chunk of 64 bytes in two 32-byte vectors, for processors with AVX2.
// Each chunk's start must be preceded by the
// run's previous byte in memory: the vectors loaded one byte earlier hold
// each byte's predecessor.
[[gnu::target("avx2,popcnt")]] void AccumulateWithAvx2(std::span<const std::uint8_t> bytes,
                                                       UniformitySums& s) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  // Bytes one by one up to a chunk's start that has a byte before it here.
  while (n > 0 && (s.chunk_fill != 0 || p == bytes.data() || s.length == 0)) {
    AddByte(*p++, s);
    --n;
  }
  const __m256i zero = _mm256_setzero_si256();
  __m256i pair_sums = zero;  // the transitions and changes, four 64-bit sums each
  __m256i change_sums = zero;
  std::uint64_t chunks = 0, lumpy = 0;
  for (; n >= kChunkBytes; n -= kChunkBytes, p += kChunkBytes) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    const __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 31));
    // At most 16 a byte lane in each sum below, so bytes hold them.
    const __m256i ones = _mm256_add_epi8(ByteOnes(x0), ByteOnes(x1));
    const __m256i transitions = _mm256_add_epi8(ByteOnes(_mm256_xor_si256(x0, BitsBefore(x0, y0))),
                                                ByteOnes(_mm256_xor_si256(x1, BitsBefore(x1, y1))));
    const __m256i changes =
        _mm256_add_epi8(ByteOnes(_mm256_xor_si256(x0, y0)), ByteOnes(_mm256_xor_si256(x1, y1)));
    pair_sums = _mm256_add_epi64(pair_sums, _mm256_sad_epu8(transitions, zero));
    change_sums = _mm256_add_epi64(change_sums, _mm256_sad_epu8(changes, zero));
    const int deviation = static_cast<int>(LaneSum(_mm256_sad_epu8(ones, zero))) - 256;
    lumpy += (deviation >= kLumpyDeviation || deviation <= -kLumpyDeviation) ? 1 : 0;
    ++chunks;
  }
  const std::uint64_t taken = chunks * kChunkBytes;
  s.transitions += LaneSum(pair_sums);
  s.byte_changes += LaneSum(change_sums);
  s.chunks += chunks;
  s.lumpy_chunks += lumpy;
  s.length += taken;
  if (taken > 0) s.last = p[-1];
  for (; n > 0; --n) AddByte(*p++, s);
}
#endif

}  // namespace

void AddUniformity(std::span<const std::uint8_t> bytes, UniformitySums& sums) {
#if defined(__x86_64__)
  static const bool kAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  if (kAvx2) {
    AccumulateWithAvx2(bytes, sums);
    return;
  }
#endif
  AddUniformityWithoutVectors(bytes, sums);
}

void AddUniformityWithoutVectors(std::span<const std::uint8_t> bytes, UniformitySums& sums) {
  static const bool kPopcnt = __builtin_cpu_supports("popcnt");
  if (kPopcnt) {
    AccumulateWithPopcnt(bytes, sums);
  } else {
    AccumulatePlain(bytes, sums);
  }
}

UniformitySums MergeUniformity(const UniformitySums& front, const UniformitySums& back) {
  if (front.length == 0) return back;
  if (back.length == 0) return front;
  UniformitySums m = back;
  m.length = front.length + back.length;
  m.first = front.first;
  const unsigned before = (unsigned{back.first} << 1) | (front.last >> 7);
  m.transitions = front.transitions + back.transitions +
                  (((back.first ^ before) & 1) != 0 ? 1 : 0);
  m.byte_changes = front.byte_changes + back.byte_changes +
                   static_cast<std::uint64_t>(__builtin_popcount(front.last ^ back.first));
  m.chunks = front.chunks + back.chunks;
  m.lumpy_chunks = front.lumpy_chunks + back.lumpy_chunks;
  return m;
}

std::string_view UniformityTestName(UniformityTest test) {
  switch (test) {
    case UniformityTest::kByteCounts: return "byte_counts";
    case UniformityTest::kOnes: return "ones";
    case UniformityTest::kTransitions: return "transitions";
    case UniformityTest::kByteChanges: return "byte_changes";
    case UniformityTest::kLumpyChunks: return "lumpy_chunks";
  }
  return "";
}

double BinomialUpperTailP(std::uint64_t successes, std::uint64_t trials, double chance) {
  if (trials == 0 || successes == 0) return 1.0;
  if (successes > trials) return 0.0;
  const boost::math::binomial distribution(static_cast<double>(trials), chance);
  // P(X >= k) = P(X > k - 1).
  return boost::math::cdf(boost::math::complement(distribution, static_cast<double>(successes - 1)));
}

double FairCoinTwoSidedP(std::uint64_t successes, std::uint64_t trials) {
  if (trials == 0) return 1.0;
  if (successes > trials) return 0.0;
  // The distribution is symmetric: the tail on the side of k, doubled.
  const std::uint64_t low = std::min(successes, trials - successes);
  const boost::math::binomial distribution(static_cast<double>(trials), 0.5);
  const double tail = boost::math::cdf(distribution, static_cast<double>(low));
  return std::min(1.0, 2.0 * tail);
}

double LumpyChunkChance() {
  // Both tails of binomial(512, 1/2) from kLumpyDeviation on.
  static const double kChance =
      2.0 * BinomialUpperTailP(256 + kLumpyDeviation, 8 * kChunkBytes, 0.5);
  return kChance;
}

std::vector<double> HolmAdjust(std::span<const double> p) {
  const std::size_t m = p.size();
  std::vector<std::size_t> order(m);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&p](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  std::vector<double> adjusted(m);
  double running = 0;
  for (std::size_t i = 0; i < m; ++i) {
    running = std::max(running, std::min(1.0, static_cast<double>(m - i) * p[order[i]]));
    adjusted[order[i]] = running;
  }
  return adjusted;
}

std::optional<UniformityResult> TestUniformity(const ByteHistogram& histogram,
                                               const UniformitySums& sums) {
  const std::uint64_t n = histogram.Total();
  if (n == 0 || n != sums.length) return std::nullopt;
  std::uint64_t ones = 0;
  for (int v = 0; v < 256; ++v) {
    ones += histogram.counts[static_cast<std::size_t>(v)] * static_cast<std::uint64_t>(__builtin_popcount(static_cast<unsigned>(v)));
  }
  UniformityResult result;
  result.p[static_cast<int>(UniformityTest::kByteCounts)] = ChiSquareP(histogram).value_or(1.0);
  result.p[static_cast<int>(UniformityTest::kOnes)] = FairCoinTwoSidedP(ones, 8 * n);
  result.p[static_cast<int>(UniformityTest::kTransitions)] =
      FairCoinTwoSidedP(sums.transitions, 8 * n - 1);
  result.p[static_cast<int>(UniformityTest::kByteChanges)] =
      FairCoinTwoSidedP(sums.byte_changes, 8 * (n - 1));
  result.p[static_cast<int>(UniformityTest::kLumpyChunks)] =
      BinomialUpperTailP(sums.lumpy_chunks, sums.chunks, LumpyChunkChance());
  const std::vector<double> adjusted = HolmAdjust(result.p);
  std::copy(adjusted.begin(), adjusted.end(), result.adjusted_p.begin());
  result.family_p = *std::min_element(adjusted.begin(), adjusted.end());
  result.rejects = result.family_p < kUniformityLevel;
  return result;
}

std::optional<double> UniformityP(const ByteHistogram& histogram, const UniformitySums& sums) {
  const std::optional<UniformityResult> result = TestUniformity(histogram, sums);
  if (!result) return std::nullopt;
  return result->family_p;
}

}  // namespace skorvan
