// SPDX-License-Identifier: Apache-2.0
#include "report/json_writer.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace skorvan {
namespace {

// Emit hands the buffer to the sink once it holds at least this many bytes (65536); the
// constructor reserves 256 more for the text that crosses the mark.
constexpr std::size_t kFlushAt = 64 << 10;

// Two lowercase digits per byte, high nibble first: the byte 0xC3 becomes "c3", so the result is
// twice the input's length.
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace

// The lead byte sets the sequence's length and the least code point that length may carry, so
// overlong forms fail: C0 80 decodes to 0, below the minimum 0x80, and gives false.
bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length;
    std::uint32_t min;
    std::uint32_t code;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, min = 0x80, code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = lead & 0x07u;
    } else {
      return false;
    }
    // A sequence cut off by the end of the input is invalid; the subtraction cannot wrap because i
    // is below the size here.
    if (bytes.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // ED A0 80 decodes to 0xD800, a surrogate, and is rejected, as is anything above U+10FFFF.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

JsonWriter::JsonWriter(Sink sink) : sink_(std::move(sink)) { buffer_.reserve(kFlushAt + 256); }

// A value that follows Key takes no comma, since the key already counted as the member; otherwise
// every value but the first in the innermost container gets a comma. At top level, with no open
// container, nothing is written.
void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_member_.empty()) {
    if (has_member_.back()) Emit(",");
    has_member_.back() = true;
  }
}

void JsonWriter::Emit(std::string_view text) {
  buffer_ += text;
  if (buffer_.size() >= kFlushAt) Flush();
}

// sent_ is set when any text reaches the sink; CloseToTop relies on it.
void JsonWriter::Flush() {
  if (buffer_.empty()) return;
  sent_ = true;
  sink_(buffer_);
  buffer_.clear();
}

void JsonWriter::BeginObject() {
  BeforeValue();
  Emit("{");
  has_member_.push_back(false);
  closers_ += '}';
}

void JsonWriter::EndObject() {
  has_member_.pop_back();
  closers_.pop_back();
  Emit("}");
}

void JsonWriter::BeginArray() {
  BeforeValue();
  Emit("[");
  has_member_.push_back(false);
  closers_ += ']';
}

void JsonWriter::EndArray() {
  has_member_.pop_back();
  closers_.pop_back();
  Emit("]");
}

// The key goes through String, so it takes the comma; after_key_ then keeps the value from taking
// another.
void JsonWriter::Key(std::string_view key) {
  String(key);
  Emit(":");
  after_key_ = true;
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing; ensure_ascii false
  // leaves other non-ASCII text unescaped.
  std::string quoted = nlohmann::json(std::string(text))
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // DEL is a control character too: escape it like the ones below 0x20, so
  // no raw control byte from a file's name reaches the output.
  for (std::size_t at = quoted.find('\x7f'); at != std::string::npos; at = quoted.find('\x7f', at)) {
    // The search resumes at the inserted backslash, and the escape holds no DEL, so the loop ends.
    quoted.replace(at, 1, "\\u007f");
  }
  Emit(quoted);
}

void JsonWriter::Number(std::uint64_t value) {
  BeforeValue();
  // 24 characters hold the 20 digits of the largest uint64_t, or a sign and 19 digits of an
  // int64_t.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  Emit(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void JsonWriter::Number(std::int64_t value) {
  BeforeValue();
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  Emit(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void JsonWriter::Number(double value) {
  // JSON has no NaN or infinity, so these become null, as nullopt does.
  if (!std::isfinite(value)) {
    Null();
    return;
  }
  BeforeValue();
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  Emit(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void JsonWriter::Number(std::optional<double> value) {
  if (value) {
    Number(*value);
  } else {
    Null();
  }
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  Emit(value ? "true" : "false");
}

void JsonWriter::Null() {
  BeforeValue();
  Emit("null");
}

void JsonWriter::BytesField(std::string_view key, std::string_view bytes) {
  Field(key, bytes);
  // The key_hex field follows only for invalid bytes; "key" already holds their U+FFFD form.
  if (!IsValidUtf8(bytes)) Field(std::string(key) + "_hex", Hex(bytes));
}

bool JsonWriter::CloseToTop() {
  // Either case resets the writer to empty; held text that never reached the sink is dropped.
  if ((!sent_ && !kept_) || closers_.empty()) {
    buffer_.clear();
    has_member_.clear();
    closers_.clear();
    after_key_ = false;
    return false;
  }
  // A dangling key gets null so its object stays well formed.
  if (after_key_) Null();
  // Stops at one open container, leaving the outermost for the caller to finish.
  while (closers_.size() > 1) {
    const char closer = closers_.back();
    has_member_.pop_back();
    closers_.pop_back();
    Emit(std::string_view(&closer, 1));
  }
  return true;
}

// Adds the newline and flushes whatever is held; it closes no container.
void JsonWriter::Finish() {
  Emit("\n");
  Flush();
}

}  // namespace skorvan
