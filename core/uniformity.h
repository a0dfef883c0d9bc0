// SPDX-License-Identifier: Apache-2.0
// A battery of tests of whether bytes are uniformly random, each with an
// exact p value, and their family-wise p value. No I/O here.
//
// High-entropy bytes are either indistinguishable from random (encrypted
// data, random data, LZMA-class streams) or compressed by a coder that
// leaves a measurable trace (deflate, bzip2, zstd, lz4). Under the null
// hypothesis that the n bytes are independent and uniform, every bit is an
// independent fair coin, and so is every function below of distinct bits:
//
//   byte_counts   Pearson's chi-square over the 256 byte counts, N/256
//                 expected each, against the chi-square distribution with
//                 255 degrees of freedom (core/randomness.h). The only test
//                 here whose p value is an approximation, and a close one
//                 even at 512 bytes (2 expected a cell): of 200,000 blocks
//                 of 512 uniform random bytes, 0.12 % had p below 0.001 and
//                 0.59 % below 0.005; of 40,000 of 4 KiB, 0.12 % and 0.53 %.
//   ones          the number of one bits among the 8n: binomial(8n, 1/2),
//                 two-sided.
//   transitions   the bits read in stream order (byte by byte, each byte
//                 from its lowest bit up, the order deflate writes them):
//                 how many of the 8n - 1 neighbouring bit pairs differ.
//                 Each pair differs with probability 1/2, independently of
//                 the others (given the first bit, each next bit decides its
//                 pair alone): binomial(8n - 1, 1/2), two-sided.
//   byte_changes  how many bits differ between each byte and the next, over
//                 the n - 1 pairs: the XOR of neighbouring bytes is, by the
//                 same argument, a run of independent uniform bytes, so
//                 binomial(8 (n - 1), 1/2), two-sided.
//   lumpy_chunks  the bytes in chunks of 64 (512 bits) from the start of
//                 the run, a final partial chunk left out: how many chunks
//                 have a count of ones at least kLumpyDeviation away from
//                 256. Each chunk is lumpy independently with chance q
//                 (the exact two-sided binomial tail of one chunk):
//                 binomial(chunks, q), upper tail. Compressed data mixes
//                 stretches of different bias (literals, match codes,
//                 tables), which this sees where the sum over the whole run
//                 averages it away.
//
// A two-sided binomial p value is 2 min(P(X <= k), P(X >= k)), capped at
// 1; the tails come from Boost.Math's binomial distribution (the regularised
// incomplete beta function), not from a normal approximation.
//
// The family-wise p value controls the chance that any test of the family
// rejects by mistake: Holm's step-down adjustment of the five p values, and
// the battery's p value is the smallest adjusted one. Holm's smallest
// adjusted p is 5 x the smallest raw p, capped at 1; the others matter for
// telling which tests reject. Data is compressed when the family-wise p is
// below kUniformityLevel. Uniformly random runs are then called compressed
// with probability at most that level, whatever their length (a little
// more where the byte-count test's approximation errs, above: at most about
// 0.53 % at 512 bytes), which keeps false alarms under 1 % with room for
// the chance of a measurement; the power table (bench/power-table)
// measures both the false alarms and the power on codec output.
#ifndef SKORVAN_CORE_UNIFORMITY_H_
#define SKORVAN_CORE_UNIFORMITY_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/byte_histogram.h"

namespace skorvan {

// The family-wise significance level of the battery.
inline constexpr double kUniformityLevel = 0.005;

// Bytes per chunk of the lumpy_chunks test, and how far from half its 512
// bits a chunk's count of ones must lie to count (about 2 standard
// deviations; the chunk's chance of that under the null is
// LumpyChunkChance()).
inline constexpr std::uint64_t kChunkBytes = 64;
inline constexpr int kLumpyDeviation = 23;

// What the battery needs beyond the byte counts, gathered in one pass
// (AddUniformity) and exact whatever pieces the bytes come in.
struct UniformitySums {
  std::uint64_t length = 0;             // bytes taken
  std::uint64_t transitions = 0;        // neighbouring bit pairs that differ
  std::uint64_t byte_changes = 0;       // bits that differ between neighbouring bytes
  std::uint64_t chunks = 0;             // whole chunks of kChunkBytes
  std::uint64_t lumpy_chunks = 0;       // of them, those far from half ones
  std::uint32_t chunk_ones = 0;         // ones so far in the unfinished chunk
  std::uint32_t chunk_fill = 0;         // its bytes (length % kChunkBytes, or fewer after a merge)
  std::uint8_t first = 0;               // the first byte, once length > 0
  std::uint8_t last = 0;                // the latest byte, once length > 0

  friend bool operator==(const UniformitySums&, const UniformitySums&) = default;
};

// Adds `bytes` to the end of the run. Any length, including 0. It takes
// ChosenUniformityKernel(); the kernels all give the same sums (the tests
// hold them to it).
void AddUniformity(std::span<const std::uint8_t> bytes, UniformitySums& sums);

// 8 bytes at a time in 64-bit words (every processor); whole chunks of 64
// bytes in two AVX2 vectors; a chunk in one AVX-512 vector, counted by its
// bit count instruction.
enum class UniformityKernel { kWords, kAvx2, kAvx512 };
bool UniformityKernelAvailable(UniformityKernel kernel);
// AddUniformity with the given kernel, which must be available.
void AddUniformityWith(UniformityKernel kernel, std::span<const std::uint8_t> bytes,
                       UniformitySums& sums);
// The kernel AddUniformity takes: of those available, the fastest as
// measured once, on first use, on 64 KiB of pseudo-random bytes (the best of
// 5 passes each, about 0.2 ms in all). A wider vector is not always faster:
// on one AMD EPYC, one measurement had the AVX-512 kernel at 3.5 GB/s and
// the AVX2 kernel at 5.1 GB/s, and others had them within noise of each
// other. AVX-512 is taken over AVX2 only when at least 10% faster, and the
// word loop only when faster than both.
UniformityKernel ChosenUniformityKernel();

// The sums of `front` followed by `back`, each gathered on its own: the bit
// and byte pairs across the join are added from the bytes on either side.
// The chunks stay those of each part, `front`'s unfinished chunk is dropped
// and `back`'s is continued: still whole, disjoint runs of 64 bytes, so the
// test stays exact. When front's length is a multiple of kChunkBytes (map
// blocks are), the result equals one pass over both.
UniformitySums MergeUniformity(const UniformitySums& front, const UniformitySums& back);

// The tests of the battery, in the order of their p values below.
inline constexpr int kUniformityTests = 5;
enum class UniformityTest { kByteCounts, kOnes, kTransitions, kByteChanges, kLumpyChunks };
std::string_view UniformityTestName(UniformityTest test);

struct UniformityResult {
  std::array<double, kUniformityTests> p{};           // each test's own p value
  std::array<double, kUniformityTests> adjusted_p{};  // Holm-adjusted
  double family_p = 1;                                // the smallest adjusted p
  bool rejects = false;                               // family_p < kUniformityLevel
};

// The battery over bytes whose counts are `histogram` and whose sums are
// `sums` (the same bytes); nullopt for no bytes, or when the counts' total
// and the sums' length disagree.
std::optional<UniformityResult> TestUniformity(const ByteHistogram& histogram,
                                               const UniformitySums& sums);

// TestUniformity's family_p, nullopt where it is.
std::optional<double> UniformityP(const ByteHistogram& histogram, const UniformitySums& sums);

// Holm's step-down adjustment: the i-th smallest of m p values becomes the
// largest of (m - j + 1) p_(j) over j <= i, capped at 1; returned in the
// order given.
std::vector<double> HolmAdjust(std::span<const double> p);

// Exact p values of the binomial with success chance 1/2 (two-sided) and
// of any binomial's upper tail P(X >= k); 1 when there are no trials.
double FairCoinTwoSidedP(std::uint64_t successes, std::uint64_t trials);
double BinomialUpperTailP(std::uint64_t successes, std::uint64_t trials, double chance);

// The chance that a chunk of kChunkBytes uniform bytes counts as lumpy.
double LumpyChunkChance();

}  // namespace skorvan

#endif  // SKORVAN_CORE_UNIFORMITY_H_
