// SPDX-License-Identifier: Apache-2.0
#include "core/uniformity.h"

#include <algorithm>
#include <boost/math/distributions/binomial.hpp>
#include <chrono>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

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

// Bytes one by one until the unfinished chunk holds a multiple of 8 bytes
// (after a merge that need not be where the run's length is), then whole
// 64-bit words, so that a chunk ends at a word's end: read little-endian, a word's bit k is stream bit k, so
// shifting it up one bit (the previous byte's top bit shifted in) lines
// each bit up with the one before it, and shifting it up a byte lines each
// byte up with the one before it.
[[gnu::always_inline]] inline void Accumulate(std::span<const std::uint8_t> bytes,
                                              UniformitySums& s) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0 && (s.length == 0 || s.chunk_fill % 8 != 0)) {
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

// Where vector code takes a run's bytes in whole chunks. StartChunks adds
// the bytes up to a chunk's start one by one; when a whole chunk follows it
// says where the chunks lie, else it adds the rest too and returns false.
// The first chunk's predecessors are copied: the byte before it is the
// run's last, not in memory there. At the run's start there is none, and a
// stand-in takes its place whose top bit equals the first bit (no
// transition) and whose differing bits are taken off again. EndChunks adds
// the chunks' sums and the bytes after them.
struct ChunkStart {
  const std::uint8_t* p = nullptr;  // the first chunk
  std::size_t chunks = 0;
  std::span<const std::uint8_t> rest;
  std::uint64_t stand_in_changes = 0;
  std::uint8_t first_predecessors[kChunkBytes];
};

bool StartChunks(std::span<const std::uint8_t> bytes, UniformitySums& s, ChunkStart& start) {
  std::size_t head = 0;
  for (; head < bytes.size() && s.chunk_fill != 0; ++head) AddByte(bytes[head], s);
  const std::size_t chunks = (bytes.size() - head) / kChunkBytes;
  if (chunks == 0) {
    for (; head < bytes.size(); ++head) AddByte(bytes[head], s);
    return false;
  }
  start.p = bytes.data() + head;
  start.chunks = chunks;
  start.rest = bytes.subspan(head + chunks * kChunkBytes);
  std::uint8_t before = s.last;
  if (s.length == 0) {
    s.first = start.p[0];
    before = static_cast<std::uint8_t>((start.p[0] & 1) << 7);
    start.stand_in_changes = static_cast<std::uint64_t>(__builtin_popcount(start.p[0] ^ before));
  }
  start.first_predecessors[0] = before;
  std::memcpy(start.first_predecessors + 1, start.p, kChunkBytes - 1);
  return true;
}

void EndChunks(const ChunkStart& start, std::uint64_t transitions, std::uint64_t changes,
               std::uint64_t lumpy, UniformitySums& s) {
  s.transitions += transitions;
  s.byte_changes += changes - start.stand_in_changes;
  s.chunks += start.chunks;
  s.lumpy_chunks += lumpy;
  s.length += start.chunks * kChunkBytes;
  s.last = start.p[start.chunks * kChunkBytes - 1];
  for (const std::uint8_t b : start.rest) AddByte(b, s);
}

bool IsLumpy(int chunk_ones) {
  const int deviation = chunk_ones - 256;
  return deviation >= kLumpyDeviation || deviation <= -kLumpyDeviation;
}

// Processors with AVX2: each chunk in two 32-byte vectors x, and the
// vectors y one byte earlier that hold each byte's predecessor.
struct Avx2Sums {
  __m256i transitions;  // four 64-bit sums
  __m256i changes;      // four 64-bit sums
  std::uint64_t lumpy = 0;
};

// Adds the chunk at `x` whose bytes' predecessors are at `y`.
[[gnu::target("avx2"), gnu::always_inline]] inline void AddChunkAvx2(const std::uint8_t* x,
                                                                     const std::uint8_t* y,
                                                                     Avx2Sums& sums) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
  const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 32));
  const __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  const __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + 32));
  // At most 16 a byte lane in each sum below, so bytes hold them.
  const __m256i ones = _mm256_add_epi8(ByteOnes(x0), ByteOnes(x1));
  const __m256i transitions = _mm256_add_epi8(ByteOnes(_mm256_xor_si256(x0, BitsBefore(x0, y0))),
                                              ByteOnes(_mm256_xor_si256(x1, BitsBefore(x1, y1))));
  const __m256i changes =
      _mm256_add_epi8(ByteOnes(_mm256_xor_si256(x0, y0)), ByteOnes(_mm256_xor_si256(x1, y1)));
  sums.transitions = _mm256_add_epi64(sums.transitions, _mm256_sad_epu8(transitions, zero));
  sums.changes = _mm256_add_epi64(sums.changes, _mm256_sad_epu8(changes, zero));
  sums.lumpy += IsLumpy(static_cast<int>(LaneSum(_mm256_sad_epu8(ones, zero)))) ? 1 : 0;
}

[[gnu::target("avx2")]] void AccumulateWithAvx2(std::span<const std::uint8_t> bytes,
                                                UniformitySums& s) {
  ChunkStart start;
  if (!StartChunks(bytes, s, start)) return;
  Avx2Sums sums{_mm256_setzero_si256(), _mm256_setzero_si256()};
  AddChunkAvx2(start.p, start.first_predecessors, sums);
  for (std::size_t c = 1; c < start.chunks; ++c) {
    const std::uint8_t* x = start.p + c * kChunkBytes;
    AddChunkAvx2(x, x - 1, sums);
  }
  EndChunks(start, LaneSum(sums.transitions), LaneSum(sums.changes), sums.lumpy, s);
}

// Processors with AVX-512 and its bit counts of 64-bit lanes: a chunk is
// one vector.
struct Avx512Sums {
  __m512i transitions;  // eight 64-bit sums
  __m512i changes;
  std::uint64_t lumpy = 0;
};

// GCC 12's AVX-512 headers fill unused vector operands with an undefined
// value, which -Wmaybe-uninitialized reports where they are inlined.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The sum of the eight 64-bit lanes.
[[gnu::target("avx512f"), gnu::always_inline]] inline std::uint64_t LaneSum(__m512i v) {
  return LaneSum(_mm512_castsi512_si256(_mm512_add_epi64(v, _mm512_shuffle_i64x2(v, v, 0x4e))));
}

[[gnu::target("avx512f,avx512bw,avx512vpopcntdq"), gnu::always_inline]] inline void AddChunkAvx512(
    const std::uint8_t* x, const std::uint8_t* y, Avx512Sums& sums) {
  const __m512i v = _mm512_loadu_si512(x);
  const __m512i before = _mm512_loadu_si512(y);
  // Each bit's predecessor: the byte's own bits moved up one where the
  // mask has ones, the previous byte's top bit at the bottom (0xe4: C ? A : B).
  const __m512i bits_before = _mm512_ternarylogic_epi64(
      _mm512_slli_epi16(v, 1), _mm512_srli_epi16(before, 7), _mm512_set1_epi8(static_cast<char>(0xfe)), 0xe4);
  sums.transitions = _mm512_add_epi64(sums.transitions, _mm512_popcnt_epi64(_mm512_xor_si512(v, bits_before)));
  sums.changes = _mm512_add_epi64(sums.changes, _mm512_popcnt_epi64(_mm512_xor_si512(v, before)));
  sums.lumpy += IsLumpy(static_cast<int>(LaneSum(_mm512_popcnt_epi64(v)))) ? 1 : 0;
}

[[gnu::target("avx512f,avx512bw,avx512vpopcntdq")]] void AccumulateWithAvx512(
    std::span<const std::uint8_t> bytes, UniformitySums& s) {
  ChunkStart start;
  if (!StartChunks(bytes, s, start)) return;
  Avx512Sums sums{_mm512_setzero_si512(), _mm512_setzero_si512()};
  AddChunkAvx512(start.p, start.first_predecessors, sums);
  for (std::size_t c = 1; c < start.chunks; ++c) {
    const std::uint8_t* x = start.p + c * kChunkBytes;
    AddChunkAvx512(x, x - 1, sums);
  }
  EndChunks(start, LaneSum(sums.transitions), LaneSum(sums.changes), sums.lumpy, s);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

bool UniformityKernelAvailable(UniformityKernel kernel) {
  switch (kernel) {
    case UniformityKernel::kWords: return true;
#if defined(__x86_64__)
    case UniformityKernel::kAvx2: return __builtin_cpu_supports("avx2");
    case UniformityKernel::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vpopcntdq");
#else
    case UniformityKernel::kAvx2:
    case UniformityKernel::kAvx512: return false;
#endif
  }
  return false;
}

void AddUniformityWith(UniformityKernel kernel, std::span<const std::uint8_t> bytes,
                       UniformitySums& sums) {
  switch (kernel) {
#if defined(__x86_64__)
    case UniformityKernel::kAvx512: AccumulateWithAvx512(bytes, sums); return;
    case UniformityKernel::kAvx2: AccumulateWithAvx2(bytes, sums); return;
#else
    case UniformityKernel::kAvx512:
    case UniformityKernel::kAvx2:
#endif
    case UniformityKernel::kWords: break;
  }
  static const bool kPopcnt = __builtin_cpu_supports("popcnt");
  if (kPopcnt) {
    AccumulateWithPopcnt(bytes, sums);
  } else {
    AccumulatePlain(bytes, sums);
  }
}

namespace {

// The best of `passes` timed runs of `kernel` over `bytes`, in nanoseconds.
double BestNanoseconds(UniformityKernel kernel, std::span<const std::uint8_t> bytes, int passes) {
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < passes; ++i) {
    UniformitySums sums;
    const auto start = std::chrono::steady_clock::now();
    AddUniformityWith(kernel, bytes, sums);
    const auto end = std::chrono::steady_clock::now();
    // The sums are used, so the pass is not left out.
    if (sums.length != bytes.size()) return best;
    best = std::min(best, std::chrono::duration<double, std::nano>(end - start).count());
  }
  return best;
}

UniformityKernel MeasureFastestKernel() {
  std::vector<std::uint8_t> bytes(std::size_t{64} << 10);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
  }
  constexpr int kPasses = 5;
  UniformityKernel chosen = UniformityKernel::kWords;
  double chosen_time = BestNanoseconds(chosen, bytes, kPasses);
  if (UniformityKernelAvailable(UniformityKernel::kAvx2)) {
    const double t = BestNanoseconds(UniformityKernel::kAvx2, bytes, kPasses);
    if (t <= chosen_time) {
      chosen = UniformityKernel::kAvx2;
      chosen_time = t;
    }
  }
  if (UniformityKernelAvailable(UniformityKernel::kAvx512)) {
    const double t = BestNanoseconds(UniformityKernel::kAvx512, bytes, kPasses);
    const double needed = chosen == UniformityKernel::kAvx2 ? 0.9 * chosen_time : chosen_time;
    if (t <= needed) chosen = UniformityKernel::kAvx512;
  }
  return chosen;
}

}  // namespace

UniformityKernel ChosenUniformityKernel() {
  static const UniformityKernel kChosen = MeasureFastestKernel();
  return kChosen;
}

void AddUniformity(std::span<const std::uint8_t> bytes, UniformitySums& sums) {
  static const UniformityKernel kChosen = ChosenUniformityKernel();
  AddUniformityWith(kChosen, bytes, sums);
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
