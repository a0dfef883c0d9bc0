// SPDX-License-Identifier: Apache-2.0
#include "map/block_verdict.h"

#include <algorithm>
#include <bit>
#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>

#include "core/randomness.h"

namespace skorvan {
namespace {

// The level each test's own p value is held to: FamilyP's kUniformityTests times the smallest p is
// below kUniformityLevel exactly when some p is below this.
constexpr double kRawLevel = kUniformityLevel / kUniformityTests;

// The largest k <= trials / 2 whose two-sided p value is below kRawLevel,
// or -1.
std::int64_t TwoSidedLow(std::uint64_t trials) {
  // With no trials, or when even k = 0 (the most extreme count) does not reject, no count rejects
  // and -1 means never.
  if (trials == 0 || FairCoinTwoSidedP(0, trials) >= kRawLevel) return -1;
  // Binary search keeping lo rejecting and hi + 1 accepting; mid rounds up so that lo = mid always
  // moves, e.g. lo 0, hi 5 gives mid 3.
  std::uint64_t lo = 0, hi = trials / 2;  // lo rejects
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo + 1) / 2;
    if (FairCoinTwoSidedP(mid, trials) < kRawLevel) lo = mid; else hi = mid - 1;
  }
  return static_cast<std::int64_t>(lo);
}

bool TwoSidedRejects(std::uint64_t k, std::uint64_t trials, std::int64_t low) {
  if (low < 0) return false;
  const auto l = static_cast<std::uint64_t>(low);
  // Symmetric about half: with 64 trials and low 20, counts up to 20 or from 44 reject.
  return k <= l || k >= trials - l;
}

double ChiSquareCritical() {
  // The quantile is computed once, on the first call, and kept for the process.
  static const double critical = [] {
    const boost::math::chi_squared distribution(255.0);
    return boost::math::quantile(boost::math::complement(distribution, kRawLevel));
  }();
  return critical;
}

}  // namespace

std::uint64_t OnesOfCounts(const std::uint32_t* counts) {
  // The bits of each byte value, from a table: no processor instruction is
  // assumed (std::popcount may be a library call).
  static constexpr std::array<std::uint8_t, 256> kBits = [] {
    std::array<std::uint8_t, 256> bits{};
    for (unsigned v = 0; v < 256; ++v) bits[v] = static_cast<std::uint8_t>(std::popcount(v));
    return bits;
  }();
  std::uint64_t ones = 0;
  // Value 0 has no one bits, so it is skipped; the product is widened to 64 bits before it is
  // summed.
  for (std::size_t v = 1; v < 256; ++v) ones += std::uint64_t{counts[v]} * kBits[v];
  return ones;
}

BlockUniformity MakeBlockUniformity(const std::uint32_t* counts, const UniformitySums& sums,
                                    double chi_square) {
  BlockUniformity u;
  u.length = sums.length;
  u.ones = OnesOfCounts(counts);
  u.transitions = sums.transitions;
  u.byte_changes = sums.byte_changes;
  u.chunks = sums.chunks;
  u.lumpy_chunks = sums.lumpy_chunks;
  u.chi_square = chi_square;
  return u;
}

// Linear search of at most 16 cached entries. The returned reference lasts only until the next
// call, which may erase from or grow the vector.
const BlockVerdict::Critical& BlockVerdict::CriticalFor(std::uint64_t length, std::uint64_t chunks) {
  for (const Critical& c : critical_) {
    if (c.length == length && c.chunks == chunks) return c;
  }
  // The lumpy default of chunks + 1 can never be reached, so it never rejects; a one-byte block
  // has no byte changes to test.
  Critical c{length, TwoSidedLow(8 * length), TwoSidedLow(8 * length - 1),
             length > 1 ? TwoSidedLow(8 * (length - 1)) : -1, chunks, chunks + 1};
  // Only when even all chunks lumpy would reject is the smallest rejecting count searched, keeping
  // hi rejecting and lo below it.
  if (chunks > 0 && BinomialUpperTailP(chunks, chunks, LumpyChunkChance()) < kRawLevel) {
    std::uint64_t lo = 0, hi = chunks;  // hi rejects
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (BinomialUpperTailP(mid, chunks, LumpyChunkChance()) < kRawLevel) hi = mid; else lo = mid + 1;
    }
    c.lumpy = lo;
  }
  // The oldest entry is dropped, keeping 16 at most.
  if (critical_.size() >= 16) critical_.erase(critical_.begin());
  critical_.push_back(c);
  return critical_.back();
}

bool BlockVerdict::Rejects(const BlockUniformity& u) {
  if (u.length == 0) return false;
  const double chi = ChiSquareCritical();
  // Within a relative 1e-6 of the quantile the comparison is not trusted, so the family p value
  // decides.
  if (std::abs(u.chi_square - chi) <= chi * 1e-6) return FamilyP(u) < kUniformityLevel;
  // The byte-count test alone rejects here, so the critical counts are not needed.
  if (u.chi_square > chi) return true;
  const Critical& c = CriticalFor(u.length, u.chunks);
  return TwoSidedRejects(u.ones, 8 * u.length, c.ones_low) ||
         TwoSidedRejects(u.transitions, 8 * u.length - 1, c.transitions_low) ||
         (u.length > 1 && TwoSidedRejects(u.byte_changes, 8 * (u.length - 1), c.changes_low)) ||
         u.lumpy_chunks >= c.lumpy;
}

double BlockVerdict::CachedP(int test, std::uint64_t trials, std::uint64_t count) {
  const std::array<std::uint64_t, 3> key{static_cast<std::uint64_t>(test), trials, count};
  const auto found = p_.find(key);
  if (found != p_.end()) return found->second;
  // The whole cache is dropped at 65536 entries, bounding its memory.
  if (p_.size() >= (1u << 16)) p_.clear();
  const double p = test == static_cast<int>(UniformityTest::kLumpyChunks)
                       ? BinomialUpperTailP(count, trials, LumpyChunkChance())
                       : FairCoinTwoSidedP(count, trials);
  p_.emplace(key, p);
  return p;
}

double BlockVerdict::FamilyP(const BlockUniformity& u) {
  if (u.length == 0) return 1;
  std::array<double, kUniformityTests> p{};
  // A statistic with no computed tail counts as p = 1, which cannot reject.
  p[static_cast<int>(UniformityTest::kByteCounts)] = ChiSquareUpperTail(u.chi_square).value_or(1);
  p[static_cast<int>(UniformityTest::kOnes)] = CachedP(1, 8 * u.length, u.ones);
  p[static_cast<int>(UniformityTest::kTransitions)] = CachedP(2, 8 * u.length - 1, u.transitions);
  p[static_cast<int>(UniformityTest::kByteChanges)] =
      u.length > 1 ? CachedP(3, 8 * (u.length - 1), u.byte_changes) : 1.0;
  p[static_cast<int>(UniformityTest::kLumpyChunks)] =
      CachedP(static_cast<int>(UniformityTest::kLumpyChunks), u.chunks, u.lumpy_chunks);
  // Holm's smallest adjusted p, capped at 1: a smallest p of 0.01 over N tests gives min(1, 0.01
  // N).
  return std::min(1.0, kUniformityTests * *std::min_element(p.begin(), p.end()));
}

}  // namespace skorvan
