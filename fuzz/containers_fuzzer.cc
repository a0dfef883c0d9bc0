// SPDX-License-Identifier: Apache-2.0
// The container finder over arbitrary bytes and read sizes.
//
// The first byte chooses how the rest is handed to the finder the second
// time (pieces of 1 to 256 bytes, as reads of a pipe may come); the first
// time it is handed over whole. Both runs must give the same containers,
// in order of offset, each within the input, truncated ones running to its
// end, each status the one its checks give; and the vector scan must find
// the magic pairs a byte-at-a-time pass finds.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "containers/container_finder.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::vector<skorvan::Container> Find(std::span<const std::uint8_t> input, std::size_t piece) {
  skorvan::ContainerFinder finder;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    finder.Add(input.subspan(at, std::min(piece, input.size() - at)));
  }
  finder.Finish();
  return finder.containers();
}

bool Same(const skorvan::Container& a, const skorvan::Container& b) {
  if (a.offset != b.offset || a.length != b.length || a.format != b.format || a.status != b.status ||
      a.checks.size() != b.checks.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.checks.size(); ++i) {
    if (a.checks[i].name != b.checks[i].name || a.checks[i].state != b.checks[i].state) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  const std::vector<skorvan::Container> whole = Find(input, input.size() + 1);
  const std::vector<skorvan::Container> pieces = Find(input, piece);
  Check(whole.size() == pieces.size());
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const skorvan::Container& c = whole[i];
    Check(Same(c, pieces[i]));
    Check(c.offset >= last);
    last = c.offset;
    Check(c.offset <= input.size() && c.length <= input.size() - c.offset);
    if (c.status == skorvan::ContainerStatus::kTruncated) {
      Check(c.end() == input.size());
    } else {
      Check(c.status == skorvan::StatusOfChecks(c.checks));
    }
  }
  std::vector<skorvan::ContainerFinder::Pair> pairs;
  skorvan::ContainerFinder::FindPairs(input, pairs);
  std::size_t expected = 0;
  for (std::size_t p = 0; p + 1 < input.size(); ++p) {
    static constexpr std::uint8_t kPairs[][2] = {{0x27, 0x05}, {'H', 'D'}, {'u', 's'}, {'0', '7'}, {'A', 'N'},
                                                 {0x3a, 0xff}, {0x89, 'P'}, {'h', 's'}, {'U', 'B'}, {0x85, 0x19}};
    for (const auto& pair : kPairs) expected += input[p] == pair[0] && input[p + 1] == pair[1];
  }
  Check(pairs.size() == expected);
  return 0;
}
