// SPDX-License-Identifier: Apache-2.0
#include "formats/header_source.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/failure.h"

namespace skorvan {

std::string Hex(std::uint64_t value) {
  char text[24];
  // 24 bytes hold "0x", up to 16 hex digits and the NUL. Example: 416 gives "0x1a0".
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

HeaderSource::HeaderSource(std::string path, std::uint64_t size, ReadAt read)
    : path_(std::move(path)), size_(size), read_(std::move(read)) {}

void HeaderSource::Need(const std::string& what, std::uint64_t offset, std::uint64_t count,
                        std::uint64_t limit, const char* container) {
  // Written as `limit - offset >= count` so that a large offset plus count cannot wrap. Example:
  // offset 0x178, count 0x2a0, limit 0x278 leaves 0x100, so it throws.
  if (offset <= limit && limit - offset >= count) return;
  std::string message = what + " at " + Hex(offset) + " needs " + Hex(count) + " bytes; ";
  // An offset at or past the limit has nothing left, so the message gives the limit instead.
  if (offset >= limit) {
    message += std::string("the ") + container + " ends at " + Hex(limit);
  } else {
    message += std::string("the ") + container + " has " + Hex(limit - offset) + " left";
  }
  throw LayoutError{std::move(message)};
}

std::vector<std::uint8_t> HeaderSource::Read(const std::string& what, std::uint64_t offset,
                                             std::uint64_t count, std::uint64_t limit,
                                             const char* container) {
  // A slice limit past the end of the file is capped at the file size.
  Need(what, offset, count, std::min(limit, size_), container);
  // spent_ never exceeds kHeaderBudget, so this subtraction cannot wrap. The budget is checked
  // before any byte is allocated or read.
  if (count > kHeaderBudget - spent_) {
    throw LayoutError{what + " at " + Hex(offset) + " needs " + Hex(count) +
                      " bytes, more than the " + Hex(kHeaderBudget) +
                      " bytes of headers that are read of any file"};
  }
  spent_ += count;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
  // The file held these bytes when its size was taken: fewer now means it
  // was cut short while it is read.
  if (count > 0 && read_(offset, bytes) != bytes.size()) Fail(FailureKind::kReadError, path_, 0,
                                                  what + " at " + Hex(offset) + ": the file is shorter than it was when its size was taken");
  // Zero-length reads are neither read nor recorded, so HeaderImage never copies an empty range.
  if (count > 0) ranges_.push_back({offset, count});
  return bytes;
}

// These word readers index without bounds checks; the caller ensures `at` plus the word's width
// fits in `b`.
std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
std::uint64_t Le64(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint64_t{Le32(b, at)} | std::uint64_t{Le32(b, at + 4)} << 32;
}
std::uint32_t Be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | std::uint32_t{b[at + 3]};
}
std::uint64_t Be64(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint64_t{Be32(b, at)} << 32 | Be32(b, at + 4);
}

}  // namespace skorvan
