// SPDX-License-Identifier: Apache-2.0
// Writes one JSON document as a stream, so that documents of any length
// (a map of millions of blocks, a file of a million sections) take constant
// memory: values go to a small buffer that is handed to the sink whenever it
// fills, and at Finish.
//
// Numbers: unsigned and signed integers exactly; doubles in their shortest
// form that reads back to the same double (std::to_chars); a figure that is
// not defined (nullopt, NaN, an infinity) is written as null. Strings are
// escaped by nlohmann-json, so control bytes appear as \u00XX escapes.
//
// Text that is not valid UTF-8 (file and section names are bytes) is carried
// without loss by BytesField: "key" holds the text with each invalid byte
// replaced by U+FFFD, and "key_hex" holds the original bytes as lowercase
// hex. Valid UTF-8 gets "key" alone.
//
// The writer checks nothing about the document's shape beyond placing the
// commas: callers pair Begin/End and give a Key before each member value.
#ifndef SKORVAN_REPORT_JSON_WRITER_H_
#define SKORVAN_REPORT_JSON_WRITER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skorvan {

// True when `bytes` are valid UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view bytes);

class JsonWriter {
 public:
  using Sink = std::function<void(std::string_view)>;

  explicit JsonWriter(Sink sink);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  // `text` must be valid UTF-8; invalid bytes are replaced by U+FFFD.
  void String(std::string_view text);
  void Number(std::uint64_t value);
  void Number(std::int64_t value);
  void Number(int value) { Number(static_cast<std::int64_t>(value)); }
  void Number(double value);
  void Number(std::optional<double> value);
  void Bool(bool value);
  void Null();

  // Key(key) then the value.
  template <typename T>
  void Field(std::string_view key, const T& value) {
    Key(key);
    Write(value);
  }
  // "key": text, and "key_hex" when the bytes are not valid UTF-8.
  void BytesField(std::string_view key, std::string_view bytes);

  // Ends the document with a line end and hands everything to the sink.
  void Finish();

  // What is written so far is part of the document whatever follows (a
  // stream found before a read fails): CloseToTop keeps it even when none
  // of it has reached the sink yet.
  void Keep() { kept_ = true; }

  // For a failure found part-way, so that the output is still one whole
  // document. When nothing has reached the sink yet and nothing was kept
  // (Keep), drops what is held and returns false: the caller writes a
  // document of its own. Otherwise closes every open array and object but
  // the outermost (a key left without its value gets null) and returns
  // true: the caller adds its last members to the top object and closes it.
  bool CloseToTop();

 private:
  void Write(std::string_view text) { String(text); }
  void Write(const std::string& text) { String(text); }
  void Write(const char* text) { String(text); }
  void Write(bool value) { Bool(value); }
  void Write(std::uint64_t value) { Number(value); }
  void Write(std::int64_t value) { Number(value); }
  void Write(int value) { Number(value); }
  void Write(double value) { Number(value); }
  void Write(std::optional<double> value) { Number(value); }

  void BeforeValue();
  void Emit(std::string_view text);
  void Flush();

  Sink sink_;
  std::string buffer_;
  // One entry per open object or array: whether it has a member yet, and
  // the character that closes it.
  std::vector<bool> has_member_;
  std::string closers_;
  bool sent_ = false;  // some of the document has reached the sink
  bool kept_ = false;  // Keep() was called
  bool after_key_ = false;
};

}  // namespace skorvan

#endif  // SKORVAN_REPORT_JSON_WRITER_H_
