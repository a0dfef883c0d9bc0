// SPDX-License-Identifier: Apache-2.0
// Lowercase hexadecimal text of bytes, two digits per byte: the form every
// digest is shown in.
#ifndef SKORVAN_DIGEST_HEX_H_
#define SKORVAN_DIGEST_HEX_H_

#include <cstdint>
#include <span>
#include <string>

namespace skorvan {

inline std::string HexText(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(2 * bytes.size(), '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace skorvan

#endif  // SKORVAN_DIGEST_HEX_H_
