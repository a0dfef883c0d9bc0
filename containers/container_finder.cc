// SPDX-License-Identifier: Apache-2.0
#include "containers/container_finder.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace skorvan {
namespace {

// Each format's first two magic bytes, and where they lie in its header.
struct Magic {
  std::uint8_t first, second;
  std::size_t at;
  ContainerFormat format;
};
constexpr Magic kMagics[] = {
    {0x27, 0x05, 0, ContainerFormat::kUImage},   {'H', 'D', 0, ContainerFormat::kTrx},
    {'u', 's', 257, ContainerFormat::kTar},      {'0', '7', 0, ContainerFormat::kCpio},
    {'A', 'N', 0, ContainerFormat::kAndroidBoot}, {0x3a, 0xff, 0, ContainerFormat::kAndroidSparse},
    {0x89, 'P', 0, ContainerFormat::kPng},       {'h', 's', 0, ContainerFormat::kSquashfs},
    {'U', 'B', 0, ContainerFormat::kUbi},        {0x85, 0x19, 0, ContainerFormat::kJffs2},
};
constexpr std::size_t kMagicCount = sizeof kMagics / sizeof kMagics[0];
static_assert(kMagicCount == kContainerFormatCount);

// For each first byte, the magics it begins (a bit per entry of kMagics).
struct FirstTable {
  std::array<std::uint16_t, 256> bits{};
  constexpr FirstTable() {
    for (std::size_t i = 0; i < kMagicCount; ++i) bits[kMagics[i].first] |= static_cast<std::uint16_t>(1u << i);
  }
};
constexpr FirstTable kFirst;

// Tests the pair at `p` (two bytes there).
inline void TestPair(const std::uint8_t* p, std::size_t position, std::vector<ContainerFinder::Pair>& out) {
  std::uint16_t bits = kFirst.bits[p[0]];
  while (bits != 0) {
    const unsigned i = static_cast<unsigned>(__builtin_ctz(bits));
    bits &= static_cast<std::uint16_t>(bits - 1);
    if (kMagics[i].second == p[1]) out.push_back({position, kMagics[i].format});
  }
}

// The positions [p, end) one at a time.
void ScanScalar(const std::uint8_t* data, std::size_t p, std::size_t end, std::vector<ContainerFinder::Pair>& out) {
  // Eight positions at a time: most hold no first byte at all.
  for (; p + 8 <= end; p += 8) {
    std::uint16_t any = 0;
    for (std::size_t i = 0; i < 8; ++i) any |= kFirst.bits[data[p + i]];
    if (any == 0) continue;
    for (std::size_t i = 0; i < 8; ++i) TestPair(data + p + i, p + i, out);
  }
  for (; p < end; ++p) TestPair(data + p, p, out);
}

#if defined(__SSE2__)
// The vector scan sorts the magics into eight classes (tar and squashfs
// share one, UBI and Android boot another) and gives each byte the classes
// whose first byte, and the next byte the classes whose second byte, its
// low and high nibbles allow: a position whose two sets meet is tested
// one at a time (a few positions that are no magic's pass too, where the
// nibbles of two magics of one class cross).
constexpr int kClassOf[kMagicCount] = {0, 1, 2, 3, 4, 5, 6, 2, 4, 7};

struct NibbleTables {
  std::uint8_t first_low[16] = {}, first_high[16] = {}, second_low[16] = {}, second_high[16] = {};
  constexpr NibbleTables() {
    for (std::size_t i = 0; i < kMagicCount; ++i) {
      const auto bit = static_cast<std::uint8_t>(1u << kClassOf[i]);
      first_low[kMagics[i].first & 15] |= bit;
      first_high[kMagics[i].first >> 4] |= bit;
      second_low[kMagics[i].second & 15] |= bit;
      second_high[kMagics[i].second >> 4] |= bit;
    }
  }
};
constexpr NibbleTables kNibbles;

// The positions [0, p) for the largest p <= end that is a multiple of 32;
// returns p. Position q looks at bytes q and q + 1 (end + 1 bytes in all).
__attribute__((target("avx2"))) std::size_t ScanAvx2(const std::uint8_t* data, std::size_t end,
                                                      std::vector<ContainerFinder::Pair>& out) {
#define SKORVAN_TABLE(t) _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)))
  const __m256i first_low = SKORVAN_TABLE(kNibbles.first_low), first_high = SKORVAN_TABLE(kNibbles.first_high);
  const __m256i second_low = SKORVAN_TABLE(kNibbles.second_low);
  const __m256i second_high = SKORVAN_TABLE(kNibbles.second_high);
#undef SKORVAN_TABLE
  const __m256i low_bits = _mm256_set1_epi8(0x0f);
  const __m256i zero = _mm256_setzero_si256();
  std::size_t p = 0;
  for (; p + 32 <= end; p += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p + 1));
    const __m256i first = _mm256_and_si256(
        _mm256_shuffle_epi8(first_low, _mm256_and_si256(a, low_bits)),
        _mm256_shuffle_epi8(first_high, _mm256_and_si256(_mm256_srli_epi16(a, 4), low_bits)));
    const __m256i second = _mm256_and_si256(
        _mm256_shuffle_epi8(second_low, _mm256_and_si256(b, low_bits)),
        _mm256_shuffle_epi8(second_high, _mm256_and_si256(_mm256_srli_epi16(b, 4), low_bits)));
    const __m256i both = _mm256_and_si256(first, second);
    auto mask = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(both, zero)));
    while (mask != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      mask &= mask - 1;
      TestPair(data + p + bit, p + bit, out);
    }
  }
  return p;
}
#endif

}  // namespace

void ContainerFinder::FindPairs(std::span<const std::uint8_t> bytes, std::vector<Pair>& out) {
  if (bytes.size() < 2) return;
  const std::size_t end = bytes.size() - 1;
  std::size_t p = 0;
#if defined(__SSE2__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) p = ScanAvx2(bytes.data(), end, out);
#endif
  ScanScalar(bytes.data(), p, end, out);
}

bool ContainerFinder::MayMeet(std::uint64_t end) const {
  if (first_listed_ < end) return true;
  for (const Live& live : live_) {
    if (live.offset < end) return true;
  }
  return false;
}

std::uint64_t ContainerFinder::settled() const {
  if (finished_) return ~0ull;
  // A candidate whose pair has not been seen yet begins at most the
  // furthest magic's distance back from the end (tar's, 257 bytes in).
  std::uint64_t settled = total_ > kDecide ? total_ - kDecide : 0;
  for (std::size_t i = next_pending_; i < pending_.size(); ++i) settled = std::min(settled, pending_[i].offset);
  for (const Live& live : live_) settled = std::min(settled, live.offset);
  return settled;
}

bool ContainerFinder::Covered(const Candidate& candidate) const {
  if (listed_end_[static_cast<std::size_t>(candidate.format)] > candidate.offset) return true;
  for (const Live& live : live_) {
    if (live.reader->format() == candidate.format && live.reader->claimed() && live.offset < candidate.offset) {
      return true;
    }
  }
  return false;
}

void ContainerFinder::Record(Container container) {
  if (found_.size() >= kMaxListed) return;
  listed_end_[static_cast<std::size_t>(container.format)] =
      std::max(listed_end_[static_cast<std::size_t>(container.format)], container.end());
  first_listed_ = std::min(first_listed_, container.offset);
  if (listener_) listener_(container);
  found_.push_back(std::move(container));
}

void ContainerFinder::FeedUntil(std::span<const std::uint8_t> block, std::uint64_t base, std::uint64_t until) {
  for (std::size_t i = 0; i < live_.size();) {
    Live& live = live_[i];
    if (live.next >= until) {
      ++i;
      continue;
    }
    const std::span<const std::uint8_t> bytes =
        block.subspan(static_cast<std::size_t>(live.next - base), static_cast<std::size_t>(until - live.next));
    live.next = until;
    const ContainerReader::Verdict verdict = live.reader->Feed(bytes);
    if (verdict == ContainerReader::Verdict::kMore) {
      ++i;
      continue;
    }
    if (verdict == ContainerReader::Verdict::kDone) Record(live.reader->Result(live.offset));
    live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void ContainerFinder::Open(const Candidate& candidate, std::span<const std::uint8_t> first,
                           std::span<const std::uint8_t> then) {
  if (live_.size() >= kMaxLive || Covered(candidate)) return;
  Live live{candidate.offset, candidate.offset + first.size() + then.size(), MakeContainerReader(candidate.format)};
  ContainerReader::Verdict verdict = live.reader->Feed(first);
  if (verdict == ContainerReader::Verdict::kMore) verdict = live.reader->Feed(then);
  if (verdict == ContainerReader::Verdict::kMore) {
    live_.push_back(std::move(live));
  } else if (verdict == ContainerReader::Verdict::kDone) {
    Record(live.reader->Result(live.offset));
  }
}

void ContainerFinder::Add(std::span<const std::uint8_t> block) {
  if (block.empty()) return;
  const std::uint64_t base = total_;
  pairs_.clear();
  // The pair that straddles the blocks (at base - 1), then those of the block.
  std::size_t straddling = 0;
  if (history_size_ > 0) {
    const std::uint8_t straddle[2] = {history_[history_size_ - 1], block[0]};
    FindPairs(std::span<const std::uint8_t>(straddle, 2), pairs_);
    straddling = pairs_.size();
  }
  FindPairs(block, pairs_);
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    const Pair& pair = pairs_[i];
    const std::uint64_t at = i < straddling ? base - 1 : base + pair.position;
    const std::size_t back = kMagics[static_cast<std::size_t>(pair.format)].at;
    if (at >= back) pending_.push_back({at - back, pair.format});
  }
  std::sort(pending_.begin() + static_cast<std::ptrdiff_t>(next_pending_), pending_.end(),
            [](const Candidate& a, const Candidate& b) {
              return a.offset != b.offset ? a.offset < b.offset : a.format < b.format;
            });
  // A candidate is decided once every open reader has been fed kDecide
  // bytes past its offset (its pair has been seen by then, whatever the
  // split), and is itself fed those bytes: from the history, then the block.
  const std::uint64_t end = base + block.size();
  while (next_pending_ < pending_.size() && pending_[next_pending_].offset + kDecide <= end) {
    const Candidate candidate = pending_[next_pending_++];
    const std::uint64_t until = candidate.offset + kDecide;
    FeedUntil(block, base, until);
    const std::size_t back = candidate.offset < base ? static_cast<std::size_t>(base - candidate.offset) : 0;
    const std::uint64_t from = std::max(candidate.offset, base);
    Open(candidate, std::span<const std::uint8_t>(history_ + history_size_ - back, back),
         block.subspan(static_cast<std::size_t>(from - base), static_cast<std::size_t>(until - from)));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(next_pending_));
  next_pending_ = 0;
  FeedUntil(block, base, end);
  total_ = end;
  // Keep the last kHistory bytes.
  if (block.size() >= kHistory) {
    std::memcpy(history_, block.data() + block.size() - kHistory, kHistory);
    history_size_ = kHistory;
  } else {
    const std::size_t keep = std::min(history_size_, kHistory - block.size());
    std::memmove(history_, history_ + history_size_ - keep, keep);
    std::memcpy(history_ + keep, block.data(), block.size());
    history_size_ = keep + block.size();
  }
}

void ContainerFinder::Finish() {
  // The candidates still waiting, every reader having been fed the whole
  // input: their bytes are all in the history.
  for (const Candidate& candidate : pending_) {
    const std::size_t back = static_cast<std::size_t>(total_ - candidate.offset);
    Open(candidate, std::span<const std::uint8_t>(history_ + history_size_ - back, back), {});
  }
  pending_.clear();
  for (Live& live : live_) {
    if (std::optional<Container> container = live.reader->End()) {
      container->offset = live.offset;
      Record(std::move(*container));
    }
  }
  live_.clear();
  finished_ = true;
  std::stable_sort(found_.begin(), found_.end(), [](const Container& a, const Container& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.length > b.length;
  });
}

}  // namespace skorvan
