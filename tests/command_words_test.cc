// SPDX-License-Identifier: Apache-2.0
#include "cli/command.h"

#include <gtest/gtest.h>

namespace skorvan {
namespace {

// Each case pairs a word with what ParseIntWord returns. Leading spaces and a sign are accepted,
// trailing letters end the number, and a word with no digits gives 0. A value beyond int's range
// gives nullopt instead of a wrapped number.
TEST(ParseIntWordTest, ReadsLikeAtoiButRefusesOverflow) {
  const struct {
    const char* word;
    std::optional<int> value;
  } kCases[] = {
      {"0", 0},
      {"1", 1},
      {"7", 7},
      {"  3", 3},
      {"+2", 2},
      {"-1", -1},
      {"7abc", 7},
      {"abc", 0},
      {"", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483648},
      {"2147483648", std::nullopt},
      {"4294967297", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(ParseIntWord(c.word), c.value) << '"' << c.word << '"';
}

}  // namespace
}  // namespace skorvan
