// SPDX-License-Identifier: Apache-2.0
#include "streams/header_scan.h"

#include <algorithm>
#include <cstring>

namespace skorvan {
namespace {

// Appends `found`, at positions from `offset` on, to `out`.
void Append(const std::vector<Candidate>& found, std::uint64_t offset, std::vector<HeaderAt>& out) {
  for (const Candidate& c : found) out.push_back({offset + c.position, c.codec});
}

}  // namespace

void ScanBlock(std::span<const std::uint8_t> before, std::span<const std::uint8_t> block, std::uint64_t base,
               std::vector<HeaderAt>& out, std::vector<Candidate>& scratch, StreamOptions options) {
  if (block.empty()) return;
  const std::size_t n = block.size();
  if (!before.empty()) {
    // The positions left unscanned before the block, with its first bytes
    // to look at: those that now have kScanCarry + 1 bytes from them on.
    std::uint8_t head[2 * kScanCarry];
    const std::size_t held = before.size();
    const std::size_t taken = std::min(n, kScanCarry);
    std::memcpy(head, before.data(), held);
    std::memcpy(head + held, block.data(), taken);
    const std::size_t scannable = held + taken > kScanCarry ? std::min(held, held + taken - kScanCarry) : 0;
    scratch.clear();
    FindCandidates(std::span<const std::uint8_t>(head, held + taken), scannable, scratch, options);
    Append(scratch, base - held, out);
  }
  scratch.clear();
  FindCandidates(block, n > kScanCarry ? n - kScanCarry : 0, scratch, options);
  Append(scratch, base, out);
}

void ScanEnd(std::span<const std::uint8_t> last, std::uint64_t size, std::vector<HeaderAt>& out,
             std::vector<Candidate>& scratch, StreamOptions options) {
  scratch.clear();
  FindCandidates(last, last.size(), scratch, options);
  Append(scratch, size - last.size(), out);
}

void ScanCarry::Add(std::span<const std::uint8_t> block) {
  if (block.empty()) return;
  if (block.size() >= kScanCarry) {
    std::memcpy(bytes_, block.data() + block.size() - kScanCarry, kScanCarry);
    size_ = kScanCarry;
    return;
  }
  // Keep the last kScanCarry of the bytes held and the block.
  const std::size_t keep = std::min(size_, kScanCarry - block.size());
  std::memmove(bytes_, bytes_ + size_ - keep, keep);
  std::memcpy(bytes_ + keep, block.data(), block.size());
  size_ = keep + block.size();
}

}  // namespace skorvan
