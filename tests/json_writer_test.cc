// SPDX-License-Identifier: Apache-2.0
// The streaming JSON writer: shapes, numbers, undefined figures, names that
// are not UTF-8, and documents larger than its buffer. Every document is
// read back with nlohmann-json, an independent parser.
#include "report/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace skorvan {
namespace {

// Collects every piece the writer hands on and counts the calls, so tests can tell whether
// anything went out and in how many pieces; the sink captures `this`, so the Captured is declared
// before the writer and outlives it.
struct Captured {
  std::string text;
  int writes = 0;
  JsonWriter::Sink Sink() {
    return [this](std::string_view bytes) {
      text += bytes;
      ++writes;
    };
  }
};

TEST(JsonWriterTest, NestedDocumentReadsBack) {
  Captured out;
  JsonWriter json(out.Sink());
  json.BeginObject();
  json.Field("path", "a.bin");
  // The largest 64-bit value has no exact double, so it reads back intact only if written as an
  // integer.
  json.Field("size", std::uint64_t{18446744073709551615u});
  json.Field("delta", std::int64_t{-5});
  json.Field("entropy", 7.999812345678901);
  // An empty optional is written as null.
  json.Field("p", std::optional<double>());
  json.Field("written", true);
  json.Key("counts");
  json.BeginArray();
  // Array elements take no keys; the empty object and array that follow must appear as {} and [].
  for (std::uint64_t v = 0; v < 3; ++v) json.Number(v);
  json.BeginObject();
  json.EndObject();
  json.BeginArray();
  json.EndArray();
  json.EndArray();
  json.EndObject();
  json.Finish();

  ASSERT_FALSE(out.text.empty());
  EXPECT_EQ(out.text.back(), '\n');
  const nlohmann::json doc = nlohmann::json::parse(out.text);
  EXPECT_EQ(doc["path"], "a.bin");
  EXPECT_EQ(doc["size"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(doc["delta"].get<std::int64_t>(), -5);
  EXPECT_EQ(doc["entropy"].get<double>(), 7.999812345678901);
  EXPECT_TRUE(doc["p"].is_null());
  EXPECT_EQ(doc["written"], true);
  EXPECT_EQ(doc["counts"].dump(), "[0,1,2,{},[]]");
}

TEST(JsonWriterTest, DoublesAreShortestRoundTripAndUndefinedIsNull) {
  // Each value must read back to the identical double through strtod and nlohmann alike;
  // 123456789012345680.0 lies above 2^53, where not every integer is a double.
  const double values[] = {0.1, 1.0 / 3.0, 1e-300, 123456789012345680.0, 8.0, -0.0, 5e-324};
  for (const double value : values) {
    Captured out;
    JsonWriter json(out.Sink());
    json.Number(value);
    json.Finish();
    EXPECT_EQ(std::strtod(out.text.c_str(), nullptr), value) << out.text;
    EXPECT_EQ(nlohmann::json::parse(out.text).get<double>(), value) << out.text;
  }
  Captured one;
  JsonWriter json_one(one.Sink());
  json_one.Number(1.0);
  json_one.Finish();
  // A whole-valued double is written without a point or exponent, so 1.0 becomes "1".
  EXPECT_EQ(one.text, "1\n");

  // NaN and the infinities have no JSON form, so each becomes null.
  for (const double undefined : {NAN, INFINITY, -INFINITY}) {
    Captured out;
    JsonWriter json(out.Sink());
    json.Number(undefined);
    json.Finish();
    EXPECT_EQ(out.text, "null\n");
  }
}

TEST(JsonWriterTest, NamesThatAreNotUtf8AreCarriedAsHex) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain.bin", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac\xf0\x9f\x98\x80", true},   // euro sign, an emoji
      {"bad\xff.bin", false},
      {"\xc0\xaf", false},                      // overlong '/'
      {"\xed\xa0\x80", false},                  // a surrogate
      {"cut\xe2\x82", false},                   // truncated sequence
      {std::string("nul\0in", 6), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
    Captured out;
    JsonWriter json(out.Sink());
    json.BeginObject();
    json.BytesField("name", c.bytes);
    json.EndObject();
    json.Finish();
    const nlohmann::json doc = nlohmann::json::parse(out.text);
    if (c.valid) {
      EXPECT_EQ(doc["name"].get<std::string>(), c.bytes);
      EXPECT_FALSE(doc.contains("name_hex"));
    } else {
      std::string decoded;
      const std::string hex = doc["name_hex"];
      // Two hex digits per byte, so "ff" decodes to 0xff.
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        decoded += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      }
      EXPECT_EQ(decoded, c.bytes);
      // The readable name remains, with the UTF-8 bytes of U+FFFD standing in for the bad ones.
      EXPECT_NE(doc["name"].get<std::string>().find("\xef\xbf\xbd"), std::string::npos);
    }
  }
}

TEST(JsonWriterTest, ControlBytesAreEscaped) {
  Captured out;
  JsonWriter json(out.Sink());
  json.String(".text\x1b[2J\x7f\r\n");
  json.Finish();
  // The last byte is the newline Finish adds; every other byte must be printable, the control
  // bytes and DEL travelling as escapes that parse back to the original.
  for (const char c : out.text.substr(0, out.text.size() - 1)) {
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << out.text;
  }
  EXPECT_EQ(nlohmann::json::parse(out.text).get<std::string>(), ".text\x1b[2J\x7f\r\n");
}

TEST(JsonWriterTest, LargeDocumentsAreHandedOnInPieces) {
  Captured out;
  JsonWriter json(out.Sink());
  json.BeginArray();
  constexpr std::uint64_t kCount = 100000;
  for (std::uint64_t v = 0; v < kCount; ++v) json.Number(v);
  json.EndArray();
  json.Finish();
  // 100000 numbers exceed the writer's buffer, so more than five sink calls show it hands pieces
  // on as it goes rather than once at Finish.
  EXPECT_GT(out.writes, 5);
  const nlohmann::json doc = nlohmann::json::parse(out.text);
  ASSERT_EQ(doc.size(), kCount);
  EXPECT_EQ(doc.back().get<std::uint64_t>(), kCount - 1);
}

// A failure part-way: before anything reached the sink the writer drops
// what it holds (the caller writes a document of its own) unless it was
// told to keep it; after, it closes
// what is open down to the top object, a key left without a value getting
// null, so that one last member makes a whole document.
TEST(JsonWriterTest, CloseToTopLeavesOneDocument) {
  {
    Captured out;
    JsonWriter json(out.Sink());
    json.BeginObject();
    json.Key("blocks");
    json.BeginArray();
    json.Number(1);
    // Nothing has reached the sink, so CloseToTop returns false and drops the buffer; the caller
    // starts a fresh object, leaving only the error document.
    EXPECT_FALSE(json.CloseToTop());
    json.BeginObject();
    json.Field("error", "e");
    json.EndObject();
    json.Finish();
    EXPECT_EQ(out.text, "{\"error\":\"e\"}\n");
  }
  {
    // Kept (a stream listed): closed like a document that went out.
    Captured out;
    JsonWriter json(out.Sink());
    json.BeginObject();
    json.Key("streams");
    json.BeginArray();
    json.Number(1);
    json.Keep();
    json.Number(2);
    EXPECT_EQ(out.writes, 0);
    // Nothing has gone out yet, but after Keep, CloseToTop returns true, closes the array and
    // leaves the top object open for one more member.
    EXPECT_TRUE(json.CloseToTop());
    json.Field("error", "e");
    json.EndObject();
    json.Finish();
    EXPECT_EQ(out.text, "{\"streams\":[1,2],\"error\":\"e\"}\n");
  }
  for (const bool after_key : {false, true}) {
    Captured out;
    JsonWriter json(out.Sink());
    json.BeginObject();
    json.Field("path", "a");
    json.Key("blocks");
    json.BeginArray();
    // Past the writer's buffer, so that the start has gone out.
    for (int i = 0; i < 40000; ++i) {
      json.BeginObject();
      json.Field("offset", std::uint64_t(i));
      json.EndObject();
    }
    json.BeginObject();
    json.Key("inner");
    json.BeginArray();
    json.BeginObject();
    // With after_key the innermost object ends on a key with no value, which CloseToTop must
    // complete with null.
    if (after_key) json.Key("dangling");
    ASSERT_GT(out.writes, 0);
    EXPECT_TRUE(json.CloseToTop());
    json.Field("error", "e");
    json.EndObject();
    json.Finish();
    const nlohmann::json doc = nlohmann::json::parse(out.text);
    EXPECT_EQ(doc["error"], "e");
    // The 40000 objects from the loop plus the one holding "inner".
    EXPECT_EQ(doc["blocks"].size(), 40001u);
    const nlohmann::json& last = doc["blocks"].back()["inner"][0];
    EXPECT_EQ(last.contains("dangling"), after_key);
    if (after_key) {
      EXPECT_TRUE(last["dangling"].is_null());
    }
    EXPECT_TRUE(out.text.ends_with(",\"error\":\"e\"}\n"));
  }
}

}  // namespace
}  // namespace skorvan
