// SPDX-License-Identifier: Apache-2.0
#include "streams/deflate_check.h"

#include <array>
#include <bit>
#include <cstring>

namespace skorvan {
namespace {

// The bits of deflate data from a position on, least significant first.
// Bits past the data read as zero; a walk takes the bits of a symbol, then
// asks past() before it judges anything by them.
class BitWindow {
 public:
  explicit BitWindow(std::span<const std::uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

  // The next 57 bits (at least), the first one lowest.
  std::uint64_t Word() const {
    const std::size_t byte = static_cast<std::size_t>(position_ >> 3);
    std::uint64_t word = 0;
    if (byte + 8 <= size_) {
      std::memcpy(&word, data_ + byte, 8);
      if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap64(word);
    } else {
      for (std::size_t i = 0; i < 8 && byte + i < size_; ++i) word |= std::uint64_t{data_[byte + i]} << (8 * i);
    }
    return word >> (position_ & 7);
  }
  void Skip(std::uint64_t bits) { position_ += bits; }
  // Takes the bits up to the next byte boundary.
  void Align() { position_ = (position_ + 7) & ~std::uint64_t{7}; }
  // Whether the bits taken run past the data.
  bool past() const { return position_ > std::uint64_t{size_} * 8; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t position_ = 0;
};

constexpr std::uint64_t Low(std::uint64_t word, unsigned bits) { return word & ((std::uint64_t{1} << bits) - 1); }

constexpr unsigned Reverse(unsigned code, unsigned length) {
  unsigned reversed = 0;
  for (unsigned i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
  return reversed;
}

// The 7-bit codes reversed, by code.
constexpr std::array<std::uint8_t, 128> MakeReversed7() {
  std::array<std::uint8_t, 128> table{};
  for (unsigned c = 0; c < 128; ++c) table[c] = static_cast<std::uint8_t>(Reverse(c, 7));
  return table;
}
constexpr std::array<std::uint8_t, 128> kReversed7 = MakeReversed7();

struct Entry {
  std::uint16_t symbol;
  std::uint8_t length;
};

// The fixed literal/length code, indexed by the next 9 bits as read.
constexpr std::array<Entry, 512> MakeFixedTable() {
  std::array<Entry, 512> table{};
  auto put = [&](unsigned symbol, unsigned code, unsigned length) {
    for (unsigned k = Reverse(code, length); k < 512; k += 1u << length) {
      table[k] = {static_cast<std::uint16_t>(symbol), static_cast<std::uint8_t>(length)};
    }
  };
  for (unsigned s = 0; s < 144; ++s) put(s, 0x30 + s, 8);
  for (unsigned s = 144; s < 256; ++s) put(s, 0x190 + (s - 144), 9);
  for (unsigned s = 256; s < 280; ++s) put(s, s - 256, 7);
  for (unsigned s = 280; s < 288; ++s) put(s, 0xC0 + (s - 280), 8);
  return table;
}
constexpr std::array<Entry, 512> kFixed = MakeFixedTable();

constexpr std::array<std::uint8_t, 32> MakeDistanceTable() {
  std::array<std::uint8_t, 32> table{};
  for (unsigned c = 0; c < 32; ++c) table[Reverse(c, 5)] = static_cast<std::uint8_t>(c);
  return table;
}
constexpr std::array<std::uint8_t, 32> kFixedDistance = MakeDistanceTable();

constexpr unsigned short kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};

enum class Verdict { kFails, kPossible, kBlockEnd };

// One fixed block from its first symbol on; `out` is the output so far.
Verdict WalkFixed(BitWindow& in, std::uint64_t& out) {
  for (;;) {
    const std::uint64_t word = in.Word();
    const Entry entry = kFixed[Low(word, 9)];
    const unsigned symbol = entry.symbol;
    unsigned used = entry.length;
    if (symbol < 256) {
      in.Skip(used);
      if (in.past()) return Verdict::kPossible;
      ++out;
      continue;
    }
    if (symbol == 256 || symbol > 285) {
      in.Skip(used);
      if (in.past()) return Verdict::kPossible;
      return symbol == 256 ? Verdict::kBlockEnd : Verdict::kFails;  // invalid literal/length code
    }
    // The length's extra bits (at most 5), the distance code (5) and its
    // extra bits (at most 13): 31 bits with the code, within the word.
    const unsigned length_extra = symbol < 265 || symbol == 285 ? 0 : (symbol - 261) / 4;
    const std::uint64_t length = kLengthBase[symbol - 257] + Low(word >> used, length_extra);
    used += length_extra;
    const unsigned code = kFixedDistance[Low(word >> used, 5)];
    used += 5;
    const unsigned extra = code < 4 ? 0 : code / 2 - 1;
    const std::uint64_t distance = (code < 4 ? code : (2u + (code & 1u)) << extra) + 1 + Low(word >> used, extra);
    in.Skip(code > 29 ? used : used + extra);
    if (in.past()) return Verdict::kPossible;
    if (code > 29) return Verdict::kFails;             // invalid distance code
    if (distance > out) return Verdict::kFails;        // invalid distance too far back
    out += length;
  }
}

// Whether the lengths counted in `count` (by length, 1 to max_length; 0
// is not looked at) make a code zlib takes: not over-subscribed, and
// complete, or, with `single_bit_ok`, a single code of one bit.
bool CodeAccepted(const unsigned* count, unsigned max_length, bool single_bit_ok) {
  int left = 1;
  unsigned longest = 0;
  for (unsigned length = 1; length <= max_length; ++length) {
    left = left * 2 - static_cast<int>(count[length]);
    if (left < 0) return false;  // over-subscribed
    if (count[length] != 0) longest = length;
  }
  if (left > 0) return single_bit_ok && longest == 1;  // incomplete
  return true;
}

// A dynamic block's header, after its three block-header bits. With
// `no_output` (no earlier block wrote any), lengths that cannot but fail
// are ruled out before zlib has them all: where the input ends first, zlib
// stops there with no output, and the candidate is no stream either way.
// After output, a stream cut there is one, so only zlib's own failures
// count.
Verdict WalkDynamicHeader(BitWindow& in, bool no_output) {
  std::uint64_t word = in.Word();
  const unsigned nlen = static_cast<unsigned>(Low(word, 5)) + 257;
  const unsigned ndist = static_cast<unsigned>(Low(word >> 5, 5)) + 1;
  const unsigned ncode = static_cast<unsigned>(Low(word >> 10, 4)) + 4;
  in.Skip(14);
  if (in.past()) return Verdict::kPossible;
  if (nlen > 286 || ndist > 30) return Verdict::kFails;  // too many length or distance symbols

  // The code-length code's lengths: 3 bits each, 57 at most.
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::uint8_t code_lengths[19] = {};
  unsigned count[8] = {};
  word = in.Word();
  for (unsigned i = 0; i < ncode; ++i) {
    const unsigned length = static_cast<unsigned>(Low(word >> (3 * i), 3));
    code_lengths[kOrder[i]] = static_cast<std::uint8_t>(length);
    ++count[length];
  }
  in.Skip(3 * ncode);
  if (in.past()) return Verdict::kPossible;
  const unsigned total = nlen + ndist;
  if (count[0] == ncode) {
    // No code-length codes at all: zlib reads every length as 0 (one bit
    // each) and then finds no end-of-block code.
    in.Skip(total);
    return in.past() ? Verdict::kPossible : Verdict::kFails;
  }
  if (!CodeAccepted(count, 7, false)) return Verdict::kFails;  // invalid code lengths set
  count[0] = 0;  // no codes of length 0 in the canonical codes below

  // The most a literal/length length adds to the Kraft sum: that of the
  // shortest length the code-length code has a code for. Where that is 2
  // or more, no single code of one bit can come, so the code must end
  // complete: a sum that cannot reach 1 with what is left fails then.
  unsigned most_added = 0;
  for (unsigned length = 15; length >= 2; --length) {
    if (code_lengths[length] != 0) most_added = 1u << (15 - length);
  }
  const bool must_complete = code_lengths[1] == 0;
  if (no_output && must_complete && nlen * most_added < (1u << 15)) return Verdict::kFails;

  // The code-length code, indexed by the next 7 bits as read.
  Entry table[128];
  unsigned next_code[8] = {};
  for (unsigned length = 1, code = 0; length <= 7; ++length) {
    code = (code + count[length - 1]) << 1;
    next_code[length] = code;
  }
  for (unsigned symbol = 0; symbol < 19; ++symbol) {
    const unsigned length = code_lengths[symbol];
    if (length == 0) continue;
    for (unsigned k = kReversed7[next_code[length]++] >> (7 - length); k < 128; k += 1u << length) {
      table[k] = {static_cast<std::uint16_t>(symbol), static_cast<std::uint8_t>(length)};
    }
  }

  // The code lengths: literal/length codes first, then distance codes.
  unsigned lit_count[16] = {}, dist_count[16] = {};
  bool end_of_block = false;
  // The literal/length and distance lengths' Kraft sums so far, in units
  // of 2^-15.
  unsigned lit_kraft = 0, dist_kraft = 0;
  static constexpr std::uint16_t kKraftUnit[16] = {0,        1u << 14, 1u << 13, 1u << 12, 1u << 11, 1u << 10,
                                                   1u << 9,  1u << 8,  1u << 7,  1u << 6,  1u << 5,  1u << 4,
                                                   1u << 3,  1u << 2,  1u << 1,  1u << 0};
  unsigned previous = 0;
  for (unsigned have = 0; have < total;) {
    // Without a branch on the symbol (which one comes is as good as
    // random): a length, or a repeat of the previous length (16) or of 0
    // (17, 18), with its extra bits.
    static constexpr std::uint8_t kExtra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
    static constexpr std::uint8_t kCopy[19] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 11};
    const std::uint64_t bits = in.Word();
    const Entry entry = table[Low(bits, 7)];
    const unsigned symbol = entry.symbol;
    const unsigned copy = kCopy[symbol] + static_cast<unsigned>(Low(bits >> entry.length, kExtra[symbol]));
    const unsigned length = symbol < 16 ? symbol : symbol == 16 ? previous : 0;
    const unsigned used = entry.length + kExtra[symbol];
    in.Skip(used);
    if (in.past()) return Verdict::kPossible;
    if (symbol == 16 && have == 0) return Verdict::kFails;  // invalid bit length repeat
    if (have + copy > total) return Verdict::kFails;              // invalid bit length repeat
    // The run, in at most two pieces: its literal/length lengths, then its
    // distance lengths.
    const unsigned end = have + copy;
    if (have < nlen) {
      const unsigned lit_end = end < nlen ? end : nlen;
      const unsigned n = lit_end - have;
      lit_count[length] += n;
      lit_kraft += n * kKraftUnit[length];
      if (have <= 256 && 256 < lit_end) {
        end_of_block = length != 0;
        // No end-of-block code: zlib fails once it has every length.
        if (no_output && !end_of_block) return Verdict::kFails;
      }
      have = lit_end;
      // The literal/length code is whole: zlib fails once it has every
      // length where it is not a code it takes.
      if (no_output && have == nlen && !CodeAccepted(lit_count, 15, true)) return Verdict::kFails;
    }
    if (end > have) {
      const unsigned n = end - have;
      dist_count[length] += n;
      dist_kraft += n * kKraftUnit[length];
      have = end;
    }
    // Lengths only add to the sums: once over-subscribed, zlib can but
    // fail when it has them all.
    if (no_output && (lit_kraft > (1u << 15) || dist_kraft > (1u << 15))) return Verdict::kFails;
    if (no_output && must_complete && have < nlen && lit_kraft + (nlen - have) * most_added < (1u << 15)) {
      return Verdict::kFails;
    }
    previous = length;
  }
  if (!end_of_block) return Verdict::kFails;                      // invalid code -- missing end-of-block
  if (!CodeAccepted(lit_count, 15, true)) return Verdict::kFails;  // invalid literal/lengths set
  // No distance codes at all is accepted (an error only once one is used).
  if (dist_count[0] != ndist && !CodeAccepted(dist_count, 15, true)) {
    return Verdict::kFails;  // invalid distances set
  }
  return Verdict::kPossible;
}

// Whether `adler` may be the Adler-32 of some `length` bytes: its two sums
// have bounds that hold while they stay below the modulus (65521), which
// for short outputs rules out nearly every value.
bool AdlerPossible(std::uint32_t adler, std::uint64_t length) {
  const std::uint64_t s1 = adler & 0xFFFF, s2 = adler >> 16;
  if (s1 >= 65521 || s2 >= 65521) return false;
  // s1 = 1 + the bytes' sum; s2 = the sum of s1 after each byte.
  if (length <= 256 && (s1 < 1 || s1 > 1 + 255 * length)) return false;
  if (length <= 22 && (s2 < length || s2 > length + 255 * length * (length + 1) / 2)) return false;
  return true;
}

// The Kraft sums (in units of 2^-7) of four 3-bit code lengths, by the 12
// bits that hold them.
constexpr std::array<std::uint16_t, 4096> MakeKraftOfFour() {
  std::array<std::uint16_t, 4096> table{};
  for (unsigned bits = 0; bits < 4096; ++bits) {
    unsigned sum = 0;
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned length = bits >> (3 * i) & 7;
      if (length != 0) sum += 128u >> length;
    }
    table[bits] = static_cast<std::uint16_t>(sum);
  }
  return table;
}
constexpr std::array<std::uint16_t, 4096> kKraftOfFour = MakeKraftOfFour();

// The header of a dynamic block at `p` (its first 10 bytes), on whole
// words: the Kraft sum of its code-length code (in units of 2^-7: 128 when
// the code is complete, 0 when it has no codes), or kCountsOutOfRange when
// it counts more than 286 literal/length or 30 distance codes.
constexpr unsigned kCountsOutOfRange = ~0u;
unsigned CodeLengthKraft(const std::uint8_t* p) {
  std::uint64_t low;
  std::memcpy(&low, p, 8);
  if constexpr (std::endian::native != std::endian::little) low = __builtin_bswap64(low);
  const unsigned nlen = static_cast<unsigned>(low >> 3 & 31);
  const unsigned ndist = static_cast<unsigned>(low >> 8 & 31);
  const unsigned ncode = static_cast<unsigned>(low >> 13 & 15) + 4;
  if (nlen > 29 || ndist > 29) return kCountsOutOfRange;
  // The 3-bit code lengths from bit 17 on: 57 bits at most.
  const std::uint64_t lengths = low >> 17 | static_cast<std::uint64_t>(p[8] | p[9] << 8) << 47;
  // The first ncode fields (the rest made 0, which adds nothing), four at
  // a time through a table of their sums.
  const std::uint64_t used = lengths & ((std::uint64_t{1} << (3 * ncode)) - 1);
  return kKraftOfFour[used & 0xFFF] + kKraftOfFour[used >> 12 & 0xFFF] + kKraftOfFour[used >> 24 & 0xFFF] +
         kKraftOfFour[used >> 36 & 0xFFF] + kKraftOfFour[used >> 48 & 0xFFF];
}

// The first test of a dynamic first block: the header's counts and the
// code-length code's completeness (exactly 1 unless it has no codes).
// False where zlib fails; needs the first 10 bytes.
bool FirstDynamicHeaderPossible(const std::uint8_t* p) {
  const unsigned kraft = CodeLengthKraft(p);
  return kraft == 128 || kraft == 0;
}

}  // namespace

bool RawDeflateQuick(const std::uint8_t* p) { return (p[0] & 6) == 4 && CodeLengthKraft(p) == 128; }

bool RawDeflateStartPossible(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 10 || !RawDeflateQuick(bytes.data())) return false;
  BitWindow in(bytes);
  in.Skip(3);
  return WalkDynamicHeader(in, true) != Verdict::kFails;
}

bool LzmaAloneHeaderPossible(const std::uint8_t* p) {
  if (p[13] != 0 || p[0] >= 225) return false;
  const unsigned properties = p[0] % 45;  // lc + 9 lp
  if (properties % 9 + properties / 9 > 4) return false;
  const std::uint32_t dictionary = std::uint32_t{p[1]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]} << 16 |
                                   std::uint32_t{p[4]} << 24;
  if (dictionary < 4096) return false;
  const std::uint32_t top = std::uint32_t{1} << (31 - std::countl_zero(dictionary));
  if (dictionary != top && dictionary != top + top / 2) return false;
  std::uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = size << 8 | p[5 + i];
  return size == ~std::uint64_t{0} || (size >= 4096 && size < (std::uint64_t{1} << 38));
}

bool LzmaAloneStartPossible(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 14 || !LzmaAloneHeaderPossible(bytes.data())) return false;
  unsigned run = 0;
  for (std::size_t i = 13; i < bytes.size(); ++i) {
    run = bytes[i] == 0 ? run + 1 : 0;
    if (run >= kLzmaZeroRun) return false;
  }
  return true;
}

bool DynamicHeaderPossible(std::span<const std::uint8_t> deflate) {
  BitWindow in(deflate);
  in.Skip(3);
  return in.past() || WalkDynamicHeader(in, true) != Verdict::kFails;
}

bool FixedBlockPossible(std::span<const std::uint8_t> deflate) {
  BitWindow in(deflate);
  in.Skip(3);
  std::uint64_t out = 0;
  return in.past() || WalkFixed(in, out) != Verdict::kFails;
}

bool ZlibDeflatePossible(std::span<const std::uint8_t> deflate) {
  // Most candidates in machine code start a dynamic block whose
  // code-length code is ruled out: tested first, on whole words.
  if (deflate.size() >= 10 && (deflate[0] >> 1 & 3) == 2 && !FirstDynamicHeaderPossible(deflate.data())) {
    return false;
  }
  BitWindow in(deflate);
  std::uint64_t out = 0;
  // Block after block while the bytes last: a fixed block's symbols, a
  // stored block's lengths, a dynamic block's header.
  for (;;) {
    std::uint64_t word = in.Word();
    const bool final = (word & 1) != 0;
    const unsigned type = static_cast<unsigned>(word >> 1 & 3);
    in.Skip(3);
    if (in.past()) return true;
    Verdict verdict = Verdict::kPossible;
    switch (type) {
      case 0: {
        in.Align();
        word = in.Word();
        in.Skip(32);
        if (in.past()) return true;
        const std::uint64_t len = Low(word, 16);
        if ((len ^ Low(word >> 16, 16)) != 0xFFFF) return false;  // invalid stored block lengths
        // The block's bytes are output as they come.
        in.Skip(8 * len);
        if (in.past()) return true;
        out += len;
        verdict = Verdict::kBlockEnd;
        break;
      }
      case 1: verdict = WalkFixed(in, out); break;
      case 2: verdict = WalkDynamicHeader(in, out == 0); break;
      default: return false;  // invalid block type
    }
    if (verdict == Verdict::kFails) return false;
    // A dynamic block's symbols are left to zlib.
    if (verdict == Verdict::kPossible) return true;
    if (final) {
      in.Align();
      word = in.Word();
      in.Skip(32);
      if (in.past()) return true;
      // The trailer is big-endian: its first byte is the highest.
      const auto trailer = static_cast<std::uint32_t>(word);
      const std::uint32_t adler = (trailer & 0xFF) << 24 | (trailer & 0xFF00) << 8 | (trailer >> 8 & 0xFF00) |
                                  trailer >> 24;
      return AdlerPossible(adler, out);
    }
  }
}

}  // namespace skorvan
