// SPDX-License-Identifier: Apache-2.0
// The entropy map over arbitrary bytes, block sizes and read sizes.
//
// The first two bytes choose the block size (64 to 8255 bytes), the third
// how the rest is handed to the map (pieces of 1 to 256 times it, as reads
// of any size may come). Every run must give blocks that tile the input,
// entropies within [0, 8], regions that tile the input in order with
// neighbours of different classes, and bytes per class that add up.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "map/entropy_map.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class Checker : public skorvan::MapVisitor {
 public:
  void OnBlock(const skorvan::MapBlock& block) override {
    Check(block.offset == block_end);
    Check(block.length > 0);
    Check(block.entropy >= 0 && block.entropy <= 8);
    Check(std::isfinite(block.chi_square) && block.chi_square >= 0);
    block_end += block.length;
  }
  void OnRegion(const skorvan::MapRegion& region) override {
    Check(region.start == region_end && region.end > region.start);
    Check(region.end <= block_end);
    Check(region.entropy_min <= region.entropy + 1e-6 && region.entropy <= region.entropy_max + 1e-6);
    Check(region.entropy_min >= 0 && region.entropy_max <= 8);
    Check(!has_last || region.data_class != last);
    Check(!region.chi_square_p || (*region.chi_square_p >= 0 && *region.chi_square_p <= 1));
    last = region.data_class;
    has_last = true;
    region_end = region.end;
  }

  std::uint64_t block_end = 0, region_end = 0;
  skorvan::DataClass last = skorvan::DataClass::kConstant;
  bool has_last = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint64_t block = 64 + (std::uint64_t{data[0]} | std::uint64_t{data[1]} << 8) % 8192;
  const std::size_t piece = std::size_t{1} + data[2];
  const std::span<const std::uint8_t> bytes(data + 3, size - 3);
  Checker checker;
  skorvan::EntropyMap map(block, checker);
  std::size_t step = piece;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min(step, bytes.size() - at);
    map.Add(bytes.subspan(at, n));
    at += n;
    step = step * 7 % 1031 + piece;  // read sizes vary as reads do
  }
  map.Finish();
  Check(checker.block_end == bytes.size() && checker.region_end == bytes.size());
  const skorvan::MapSummary& summary = map.summary();
  std::uint64_t summed = 0;
  for (const std::uint64_t b : summary.bytes) summed += b;
  Check(summed == bytes.size() && summary.total == bytes.size());
  Check(summary.blocks == (bytes.size() + block - 1) / block);
  return 0;
}
