// SPDX-License-Identifier: Apache-2.0
#include "digest/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace skorvan {
namespace {

// Views the string's bytes as unsigned without copying, so the span stays valid only while `text`
// lives.
std::span<const std::uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The FIPS 180-4 examples and the one-million-'a' message, fed whole and in
// pieces of awkward lengths.
TEST(Sha256Test, PublishedVectorsInAnyPieces) {
  const struct {
    std::string input;
    const char* digest;
  } kCases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : kCases) {
    // 1<<30 exceeds every input, so the message goes in one Update; 63 and 65 straddle SHA-256's
    // 64-byte block, and 4099 crosses many blocks unevenly.
    for (std::size_t piece : {std::size_t{1} << 30, std::size_t{1}, std::size_t{63},
                              std::size_t{65}, std::size_t{4099}}) {
      // For the million-byte message only, pieces of 1 and 63 are skipped.
      if (piece < 64 && c.input.size() > 100000) continue;  // slow, adds nothing
      Sha256Digester digester;
      // An empty input never enters the loop, so the digest comes from a digester with no Update
      // calls.
      for (std::size_t at = 0; at < c.input.size(); at += piece) {
        // The temporary substring outlives Update, and the last piece is cut short at the end of
        // the input.
        digester.Update(AsBytes(c.input.substr(at, piece)));
      }
      EXPECT_EQ(digester.HexDigest(), c.digest) << c.input.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace skorvan
