// SPDX-License-Identifier: Apache-2.0
#include "io/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace skorvan {
namespace {

// kGB is a decimal gigabyte, the unit behind the "GB" text: 5368709120 bytes print as 5.37 GB and
// 2 * kGB over 2.5 seconds is 800 MB/s (bytes / seconds / 1e6).
constexpr std::uint64_t kGB = 1000000000;

// The cases pin down the rounding and limits. 5368709119 of 5368709120 prints 99%, so the percent
// is cut, not rounded. A done count past the total prints 100%. Zero or negative seconds give a
// rate of 0 MB/s.
TEST(ProgressTest, FormatsPercentSizeAndRate) {
  // A total of nullopt stands for a stream of unknown size; its text drops the percent and the
  // "of" part.
  const struct {
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    double seconds;
    const char* text;
  } kCases[] = {
      {2 * kGB, 5368709120, 2.5, "Reading: 37% (2.00 of 5.37 GB), 800 MB/s"},
      {0, 5368709120, 0.0, "Reading: 0% (0.00 of 5.37 GB), 0 MB/s"},
      {5368709119, 5368709120, 4.0, "Reading: 99% (5.37 of 5.37 GB), 1342 MB/s"},
      {6 * kGB, 5 * kGB, 3.0, "Reading: 100% (6.00 of 5.00 GB), 2000 MB/s"},  // grew meanwhile
      {2150000000, std::nullopt, 1.0, "Reading: 2.15 GB, 2150 MB/s"},
      {kGB, std::nullopt, -1.0, "Reading: 1.00 GB, 0 MB/s"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FormatProgress(c.done, c.total, c.seconds), c.text) << c.text;
  }
}

// What the line writes on its "terminal" (a temporary file here).
class ProgressLineTest : public ::testing::Test {
 protected:
  // A temporary file stands in for the terminal; fclose in TearDown removes it.
  void SetUp() override { file_ = std::tmpfile(); }
  void TearDown() override { std::fclose(file_); }
  // Flushing and rewinding the same FILE* that ProgressLine wrote through lets this read back
  // every byte drawn so far.
  std::string Written() {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  std::FILE* file_ = nullptr;
};

// The 0.1 s update is expected to draw nothing. At 0.5 s the line shows 25% (1e9 of 4e9) at 2000
// MB/s (1e9 / 0.5). The update at 0.6 s is dropped, and 1.0 s draws 50%. Leaving the scope then
// blanks the line with spaces between carriage returns.
TEST_F(ProgressLineTest, DrawsLongReadsAndErasesAtTheEnd) {
  {
    ProgressLine line(file_, 4 * kGB);
    line.Update(kGB / 10, 0.1);  // too early: nothing yet
    line.Update(kGB, 0.5);
    line.Update(kGB + 1, 0.6);  // within a quarter second of the last
    line.Update(2 * kGB, 1.0);
  }
  const std::string first = "Reading: 25% (1.00 of 4.00 GB), 2000 MB/s";
  const std::string second = "Reading: 50% (2.00 of 4.00 GB), 2000 MB/s";
  EXPECT_EQ(Written(), "\r" + first + "\r" + second + "\r" + std::string(first.size(), ' ') + "\r");
}

// A known total below kProgressThreshold never draws, even after 10 seconds. A null FILE* draws
// nothing at all.
TEST_F(ProgressLineTest, StaysSilentForShortReadsAndNoTerminal) {
  {
    ProgressLine line(file_, kProgressThreshold - 1);
    line.Update(kProgressThreshold - 1, 10.0);
  }
  {
    ProgressLine line(nullptr, 4 * kGB);
    line.Update(kGB, 1.0);
  }
  EXPECT_EQ(Written(), "");
}

// With no total, nothing shows until the bytes read reach kProgressThreshold exactly.
TEST_F(ProgressLineTest, StreamsShowOnceTheyPassTheThreshold) {
  {
    ProgressLine line(file_, std::nullopt);
    line.Update(kProgressThreshold - 1, 5.0);
    line.Update(kProgressThreshold, 6.0);
  }
  const std::string shown = FormatProgress(kProgressThreshold, std::nullopt, 6.0);
  EXPECT_EQ(Written(), "\r" + shown + "\r" + std::string(shown.size(), ' ') + "\r");
}

// 99e9 bytes take 99000 MB/s at 1 s but 1000 MB/s at 99 s, one digit shorter. The second draw must
// add one trailing space to cover the old last character, and Erase blanks the longer width.
TEST_F(ProgressLineTest, PadsOverALongerLineDrawnBefore) {
  ProgressLine line(file_, std::nullopt);
  line.Update(99 * kGB, 1.0);   // "99.00 GB, 99000 MB/s"
  line.Update(99 * kGB, 99.0);  // "99.00 GB, 1000 MB/s": one character shorter
  line.Erase();
  const std::string a = FormatProgress(99 * kGB, std::nullopt, 1.0);
  const std::string b = FormatProgress(99 * kGB, std::nullopt, 99.0);
  ASSERT_EQ(a.size(), b.size() + 1);
  EXPECT_EQ(Written(), "\r" + a + "\r" + b + " " + "\r" + std::string(a.size(), ' ') + "\r");
}

}  // namespace
}  // namespace skorvan
