// SPDX-License-Identifier: Apache-2.0
// The candidate scan (streams/candidates.h) of an input block by block, as
// a pure function of the bytes: a position is scanned once every byte its
// tests may look at has been read, the kDeflateLookahead (512) bytes from
// it on (so the last 511 of the input so far wait for the next block), and
// the last ones when the input ends. Each position is thus tested on the
// bytes the scan of the whole input gives it, min(512, bytes left), and
// any split of the input, into blocks of any sizes down to one byte, gives
// exactly the candidates of the whole. (Were a position scanned with fewer
// bytes, as at a block's end, the zlib test could rule out less: `78 01`,
// a stored block of 20 bytes, then a block of the reserved type is no
// candidate seen whole, and would be one seen 16 bytes at a time.)
// A block's scan needs only the block and the 511 bytes before it, so it
// may run on any thread, in any order.
#ifndef SKORVAN_STREAMS_HEADER_SCAN_H_
#define SKORVAN_STREAMS_HEADER_SCAN_H_

#include <cstdint>
#include <span>
#include <vector>

#include "streams/candidates.h"

namespace skorvan {

// A candidate at its offset in the input.
struct HeaderAt {
  std::uint64_t offset;
  Codec codec;
};

// The bytes before a block that its scan looks at: the positions there
// still wait for bytes their tests look at.
inline constexpr std::size_t kScanCarry = kDeflateLookahead - 1;
static_assert(kDeflateLookahead >= kHeaderLookahead);

// Appends the candidates whose position is scanned with `block`, the input
// at `base`, in order of offset. `before` is the min(kScanCarry, base)
// bytes of the input before `block`. `scratch` is working space. The
// codecs without a header are looked for only as `options` says.
void ScanBlock(std::span<const std::uint8_t> before, std::span<const std::uint8_t> block, std::uint64_t base,
               std::vector<HeaderAt>& out, std::vector<Candidate>& scratch, StreamOptions options);

// Appends the candidates in `last`, the last min(kScanCarry, size) bytes
// of an input of `size` bytes, once it has ended.
void ScanEnd(std::span<const std::uint8_t> last, std::uint64_t size, std::vector<HeaderAt>& out,
             std::vector<Candidate>& scratch, StreamOptions options);

// The offset before which every position of an input of `size` bytes so
// far has been scanned.
inline std::uint64_t ScannedBefore(std::uint64_t size) { return size > kScanCarry ? size - kScanCarry : 0; }

// The last min(kScanCarry, ...) bytes of the input, kept as blocks come.
class ScanCarry {
 public:
  std::span<const std::uint8_t> bytes() const { return {bytes_, size_}; }
  void Add(std::span<const std::uint8_t> block);

 private:
  std::uint8_t bytes_[kScanCarry] = {};
  std::size_t size_ = 0;
};

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_HEADER_SCAN_H_
