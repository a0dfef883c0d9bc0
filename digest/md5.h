// SPDX-License-Identifier: Apache-2.0
// MD5 message digest (RFC 1321). Pure computation over bytes; no I/O.
//
// Md5Engine carries the four steps of the RFC as stateless operations on an
// explicit Md5Context. Md5Digester is the convenient front: feed it bytes in
// any pieces with Update, then take the digest once with HexDigest.
//
//   Md5Digester d;
//   d.Update(bytes);                 // any number of times, any lengths
//   std::string hex = d.HexDigest(); // 32 lowercase hex digits
//
// The bit count is kept modulo 2^64, so inputs of any size digest correctly.
#ifndef SKORVAN_DIGEST_MD5_H_
#define SKORVAN_DIGEST_MD5_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/sequence_sums.h"

namespace skorvan {

struct Md5Context {
  std::uint32_t state[4];   // A, B, C, D
  std::uint32_t count[2];   // message length in bits mod 2^64, low word first
  std::uint8_t buffer[64];  // bytes of the incomplete block
};

using Md5Digest = std::array<std::uint8_t, 16>;

// Byte counts gathered while digesting, for callers that want both from one
// pass over the data: value v occurred lanes[0][v] + lanes[1][v] +
// lanes[2][v] + lanes[3][v] times. The counters are 32 bits wide and wrap
// silently, so the caller must fold them into wider totals and clear them
// before 2^32 bytes have been counted.
struct Md5ByteTally {
  std::uint32_t lanes[4][256];
};

class Md5Engine {
 public:
  // Starts a new message: initial state, zero count. The buffer is untouched.
  void Init(Md5Context& context) const;
  // Appends `length` bytes to the message. Whole 64-byte blocks are
  // transformed straight from `input`; only a trailing part is buffered.
  void Update(Md5Context& context, const std::uint8_t* input, std::size_t length) const;
  // Pads the message, writes the 16 digest bytes and wipes the context.
  void Final(Md5Digest& digest, Md5Context& context) const;
  // Runs the compression function over one 64-byte block.
  void Transform(std::uint32_t state[4], const std::uint8_t block[64]) const;
  // Transforms `blocks` consecutive 64-byte blocks.
  void TransformBlocks(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks) const;

  // As Update and TransformBlocks, and also adds every byte of the input to
  // `tally`. Counting happens inside the rounds, where it costs next to
  // nothing; the digest is exactly the one Update gives. Final never counts:
  // the padding is not part of the message.
  void UpdateCounting(Md5Context& context, const std::uint8_t* input, std::size_t length,
                      Md5ByteTally& tally) const;
  // As UpdateCounting, and also adds the input to `sums` (the serial
  // correlation and Monte Carlo sums of core/sequence_sums.h), most of it in
  // the rounds as well; the sums are exactly those AddSequence gives.
  void UpdateCountingSequence(Md5Context& context, const std::uint8_t* input, std::size_t length,
                              Md5ByteTally& tally, SequenceSums& sums) const;
  void TransformBlocksCounting(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks,
                               Md5ByteTally& tally) const;

 private:
  void UpdateImpl(Md5Context& context, const std::uint8_t* input, std::size_t length,
                  Md5ByteTally* tally, SequenceSums* sums) const;
};

// Lowercase hexadecimal text of a digest, two digits per byte.
std::string DigestToHex(const Md5Digest& digest);

class Md5Digester {
 public:
  Md5Digester();
  void Update(std::span<const std::uint8_t> bytes);
  // Finishes the message and returns its digest. Call once.
  std::string HexDigest();

 private:
  std::unique_ptr<Md5Engine> engine_;
  Md5Context context_;
};

}  // namespace skorvan

#endif  // SKORVAN_DIGEST_MD5_H_
