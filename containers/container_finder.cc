// SPDX-License-Identifier: Apache-2.0
#include "containers/container_finder.h"

#include <algorithm>
#include <cstring>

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

}  // namespace

void ContainerFinder::FindPairs(std::span<const std::uint8_t> bytes, std::vector<Pair>& out) {
  if (bytes.size() < 2) return;
  const std::uint8_t* data = bytes.data();
  const std::size_t end = bytes.size() - 1;
  std::size_t p = 0;
  // Eight positions at a time: most words hold no first byte at all.
  for (; p + 8 <= end; p += 8) {
    std::uint16_t any = 0;
    for (std::size_t i = 0; i < 8; ++i) any |= kFirst.bits[data[p + i]];
    if (any == 0) continue;
    for (std::size_t i = 0; i < 8; ++i) TestPair(data + p + i, p + i, out);
  }
  for (; p < end; ++p) TestPair(data + p, p, out);
}

bool ContainerFinder::MayHold(std::uint64_t offset) const {
  if (first_listed_ <= offset) return true;
  for (const Live& live : live_) {
    if (live.offset <= offset) return true;
  }
  return false;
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
  listed_end_[static_cast<std::size_t>(container.format)] =
      std::max(listed_end_[static_cast<std::size_t>(container.format)], container.end());
  first_listed_ = std::min(first_listed_, container.offset);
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

void ContainerFinder::Open(const Candidate& candidate, std::span<const std::uint8_t> block, std::uint64_t base) {
  if (live_.size() >= kMaxLive || Covered(candidate)) return;
  Live live{candidate.offset, candidate.offset, MakeContainerReader(candidate.format)};
  ContainerReader::Verdict verdict = ContainerReader::Verdict::kMore;
  if (candidate.offset < base) {
    // Its first bytes are in the history.
    const std::size_t back = static_cast<std::size_t>(base - candidate.offset);
    verdict = live.reader->Feed(std::span<const std::uint8_t>(history_ + history_size_ - back, back));
    live.next = base;
  }
  (void)block;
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
  candidates_.clear();
  // The pair that straddles the blocks, then those of the block.
  if (history_size_ > 0) {
    const std::uint8_t straddle[2] = {history_[history_size_ - 1], block[0]};
    std::vector<Pair> one;
    FindPairs(std::span<const std::uint8_t>(straddle, 2), one);
    for (const Pair& pair : one) pairs_.push_back({0, pair.format});
    for (Pair& pair : pairs_) pair.position = static_cast<std::size_t>(-1);  // at base - 1
  }
  const std::size_t straddling = pairs_.size();
  FindPairs(block, pairs_);
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    const Pair& pair = pairs_[i];
    const std::uint64_t at = i < straddling ? base - 1 : base + pair.position;
    const std::size_t back = kMagics[static_cast<std::size_t>(pair.format)].at;
    // Its first byte must be in the input and, if before this block, in
    // the history.
    if (at < back || at - back + history_size_ < base) continue;
    candidates_.push_back({at - back, pair.format});
  }
  std::stable_sort(candidates_.begin(), candidates_.end(),
                   [](const Candidate& a, const Candidate& b) { return a.offset < b.offset; });
  for (const Candidate& candidate : candidates_) {
    if (candidate.offset > base) FeedUntil(block, base, candidate.offset);
    Open(candidate, block, base);
  }
  FeedUntil(block, base, base + block.size());
  total_ += block.size();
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
  for (Live& live : live_) {
    if (std::optional<Container> container = live.reader->End()) {
      container->offset = live.offset;
      Record(std::move(*container));
    }
  }
  live_.clear();
  std::stable_sort(found_.begin(), found_.end(), [](const Container& a, const Container& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.length > b.length;
  });
}

}  // namespace skorvan
