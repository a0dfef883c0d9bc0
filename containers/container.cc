// SPDX-License-Identifier: Apache-2.0
#include "containers/container.h"

#include <zlib.h>

#include <algorithm>

namespace skorvan {

std::string_view ContainerFormatName(ContainerFormat format) {
  switch (format) {
    case ContainerFormat::kUImage: return "uimage";
    case ContainerFormat::kTrx: return "trx";
    case ContainerFormat::kTar: return "tar";
    case ContainerFormat::kCpio: return "cpio";
    case ContainerFormat::kAndroidBoot: return "android_boot";
    case ContainerFormat::kAndroidSparse: return "android_sparse";
    case ContainerFormat::kPng: return "png";
    case ContainerFormat::kSquashfs: return "squashfs";
    case ContainerFormat::kUbi: return "ubi";
    case ContainerFormat::kJffs2: return "jffs2";
  }
  return "?";
}

// Same scheme as ContainerFormatName: each enumerator has its own string, and "?" is returned only
// for a value cast in from outside the enum.
std::string_view CheckStateName(CheckState state) {
  switch (state) {
    case CheckState::kOk: return "ok";
    case CheckState::kFailed: return "failed";
    case CheckState::kNotPresent: return "not_present";
  }
  return "?";
}

std::string_view ContainerStatusName(ContainerStatus status) {
  switch (status) {
    case ContainerStatus::kVerified: return "verified";
    case ContainerStatus::kUnchecked: return "unchecked";
    case ContainerStatus::kDamaged: return "damaged";
    case ContainerStatus::kTruncated: return "truncated";
  }
  return "?";
}

// Each bool comparison adds 0 or 1, so unchecked and truncated containers raise only `count`;
// `per_format` is indexed by the enum's value, 0 to 9, one below kContainerFormatCount.
void ContainerSummary::Add(const Container& container) {
  ++count;
  verified += container.status == ContainerStatus::kVerified;
  damaged += container.status == ContainerStatus::kDamaged;
  ++per_format[static_cast<std::size_t>(container.format)];
}

// The first failed check decides the result whatever follows, so {ok, failed} gives damaged and
// {ok, not_present} gives verified; an empty list, or one of only not_present entries, gives
// unchecked.
ContainerStatus StatusOfChecks(const std::vector<ContainerCheck>& checks) {
  bool any_ok = false;
  for (const ContainerCheck& check : checks) {
    if (check.state == CheckState::kFailed) return ContainerStatus::kDamaged;
    any_ok = any_ok || check.state == CheckState::kOk;
  }
  return any_ok ? ContainerStatus::kVerified : ContainerStatus::kUnchecked;
}

void NestContents(std::vector<Container>& containers, std::vector<Extent> streams, std::uint64_t input_size) {
  // Containers (index < size) and streams, by offset, the longer first, a
  // container before a stream of the same extent.
  struct Item {
    std::uint64_t offset, end;
    std::size_t container;  // its index, or npos for a stream
  };
  constexpr std::size_t kStream = static_cast<std::size_t>(-1);
  // The extents that may cut what begins inside them: the streams, and the
  // containers whose contents their own framing cuts into pieces
  // (eraseblock headers, node headers, chunk headers, blocks and fragments).
  std::vector<Extent> cuts = streams;
  // Only these four formats add their own extent to the cuts; a tar, PNG or other container never
  // removes what begins inside it.
  for (const Container& c : containers) {
    switch (c.format) {
      case ContainerFormat::kUbi: case ContainerFormat::kJffs2: case ContainerFormat::kAndroidSparse:
      case ContainerFormat::kSquashfs:
        cuts.push_back({c.offset, c.length});
        break;
      default:
        break;
    }
  }
  std::sort(cuts.begin(), cuts.end(), [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
  // The furthest end of the extents that begin up to each one.
  std::vector<std::uint64_t> reach(cuts.size());
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    reach[i] = std::max(i > 0 ? reach[i - 1] : 0, cuts[i].offset + cuts[i].length);
  }
  // The partition point counts only extents whose offset is strictly below `offset`, so a
  // container that is itself a cut is not dropped for beginning where its own extent begins.
  const auto in_cut = [&](std::uint64_t offset) {
    const auto after = std::partition_point(cuts.begin(), cuts.end(),
                                            [&](const Extent& e) { return e.offset < offset; });
    return after != cuts.begin() && reach[static_cast<std::size_t>(after - cuts.begin()) - 1] > offset;
  };
  // Dropping happens before any index is taken, because erase_if shifts the containers that
  // remain.
  std::erase_if(containers, [&](const Container& c) {
    const bool contents_checked = c.status == ContainerStatus::kVerified && c.format != ContainerFormat::kTar &&
                                  c.format != ContainerFormat::kUbi;
    return !contents_checked && in_cut(c.offset);
  });
  std::vector<Item> items;
  items.reserve(containers.size() + streams.size());
  for (std::size_t i = 0; i < containers.size(); ++i) {
    // Both fields are rebuilt from scratch, so anything left from an earlier call is cleared
    // first.
    containers[i].inside.clear();
    containers[i].in.reset();
    items.push_back({containers[i].offset, containers[i].end(), i});
  }
  for (const Extent& stream : streams) items.push_back({stream.offset, stream.offset + stream.length, kStream});
  // With the longer item first at a shared offset, an enclosing item is always opened before the
  // items it holds. The tie rule puts a container before a stream of the same extent, so that
  // stream lands in the container's `inside`.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.offset != b.offset) return a.offset < b.offset;
    if (a.end != b.end) return a.end > b.end;
    return a.container != kStream && b.container == kStream;
  });
  std::vector<std::size_t> open;  // containers holding the current offset
  std::vector<Item> open_streams;  // streams holding it, innermost last
  for (const Item& item : items) {
    while (!open.empty() && containers[open.back()].end() <= item.offset) open.pop_back();
    while (!open_streams.empty() && open_streams.back().end <= item.offset) open_streams.pop_back();
    // An item that begins inside the innermost open container but runs past its end is recorded in
    // no `inside` list.
    if (!open.empty() && item.end <= containers[open.back()].end()) {
      containers[open.back()].inside.push_back(item.offset);
    }
    if (item.container != kStream) {
      // In a stream that lies in no smaller container holding it.
      if (!open_streams.empty() && open_streams.back().offset < item.offset && item.end <= open_streams.back().end &&
          (open.empty() || containers[open.back()].offset <= open_streams.back().offset)) {
        containers[item.container].in = open_streams.back().offset;
      }
      open.push_back(item.container);
    } else {
      open_streams.push_back(item);
    }
  }
  for (Container& container : containers) {
    if (container.format != ContainerFormat::kPng) continue;
    const std::uint64_t end = container.end();
    // `items` is sorted by offset, so the partition point is the first item of any kind that
    // begins at or after the PNG's end. For example, a PNG at [0,100) followed by an item at 150
    // gets an overlay of 50.
    const auto next = std::partition_point(items.begin(), items.end(), [&](const Item& item) { return item.offset < end; });
    // The max keeps `until` from falling below `end` when `input_size` is smaller. With no later
    // item, a PNG ending at 100 in a 120-byte input gets an overlay of 20.
    const std::uint64_t until = next != items.end() ? next->offset : std::max(input_size, end);
    container.overlay = until - end;
  }
}

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  // zlib takes at most UINT_MAX bytes a call.
  while (!bytes.empty()) {
    // Chunks of 1 GiB always fit in zlib's uInt, so a 3 GiB span takes three calls; an empty span
    // returns `crc` unchanged.
    const std::size_t n = bytes.size() < (1u << 30) ? bytes.size() : (1u << 30);
    crc = static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(n)));
    bytes = bytes.subspan(n);
  }
  return crc;
}

std::uint32_t RegisterCrc32(std::uint32_t seed, std::span<const std::uint8_t> bytes) {
  // Complementing both the seed and the result cancels zlib's own complements, so a seed of all
  // ones reaches zlib as 0.
  return ~Crc32(~seed, bytes);
}

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
  // Each byte is widened before shifting, so that p[3] << 24 never lands in an int's sign bit.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32; }
// Bytes 12 34 56 78 give 0x12345678; Le32 would read the same bytes as 0x78563412.
std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

}  // namespace skorvan
