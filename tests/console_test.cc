// SPDX-License-Identifier: Apache-2.0
#include "io/console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"

namespace skorvan {
namespace {

// Six significant digits as in %g, with the exponent padded to three digits. 1048576 rounds to
// 1.04858 and its exponent 6 prints as "e+006". 0.00001 is below 1e-4, so it takes exponent form,
// while 0.0001 does not. 1e100 already has three digits and gets no padding.
TEST(FormatNumberTest, GeneralFormWithThreeDigitExponents) {
  const struct {
    double value;
    const char* text;
  } kCases[] = {
      {0.0, "0"},
      {8.0, "8"},
      {100.0, "100"},
      {12.5, "12.5"},
      {0.918295834054489, "0.918296"},
      {7.997812, "7.99781"},
      {999999.0, "999999"},
      {1000000.0, "1e+006"},
      {1048576.0, "1.04858e+006"},
      {16777216.0, "1.67772e+007"},
      {17187500.0, "1.71875e+007"},
      {0.0001, "0.0001"},
      {0.00001, "1e-005"},
      {1.5e-300, "1.5e-300"},
      {1e100, "1e+100"},
      {-2.5, "-2.5"},
  };
  for (const auto& c : kCases) EXPECT_EQ(FormatNumber(c.value), c.text) << c.value;
}

// Infinities have no exponent to pad, so they print as %g prints them.
TEST(FormatNumberTest, NonFiniteValuesStayReadable) {
  EXPECT_EQ(FormatNumber(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(FormatNumber(-std::numeric_limits<double>::infinity()), "-inf");
}

// The C library's "%g" is the reference: every double, of every magnitude
// and at the rounding edges of six digits, prints as it prints it (with the
// exponent widened to three digits).
TEST(FormatNumberTest, AgreesWithTheCLibrarysGeneralForm) {
  // The padding starts two places after the 'e', past the sign. For "1e+06": e is at 1, the digits
  // start at 3, and 5 - 3 = 2 digits, so one '0' goes in at 3 and gives "1e+006".
  const auto reference = [](double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    std::string text(buffer);
    const std::size_t e = text.find('e');
    if (e != std::string::npos && text.size() - (e + 2) < 3) text.insert(e + 2, 3 - (text.size() - (e + 2)), '0');
    return text;
  };
  // Values on the six-digit rounding edges, where %g can round up to 10 or 1e+06 and so change
  // form. Also signed zero, the smallest subnormal and the largest double.
  std::vector<double> values = {0.0,      -0.0,      9.9999949999, 9.999995, 9.9999950001, 999999.5,
                                999999.4, 0.00009999995, 0.0001, 1e-5,    5e-324,   1.7976931348623157e308,
                                2.5e-7,   123456.5,  0.1234565};
  // The fixed seed makes every run draw the same values, so a failure repeats.
  std::mt19937_64 random(20261214);
  for (int i = 0; i < 200000; ++i) {
    // Any bit pattern that is a finite double: every magnitude.
    double value;
    // 64 random bits read as a double cover every exponent. NaN and infinity patterns are dropped
    // here and tested on their own above.
    const std::uint64_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value)) values.push_back(value);
    // And the figures' own range: entropies, percentages, counts.
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), -53) * 8.0);
    // Up to 99999.999 with three decimals, like the percentages and counts.
    values.push_back(static_cast<double>(random() % 100000000) / 1000.0);
  }
  // ASSERT stops at the first mismatch among about 600,000 values instead of reporting each one.
  for (const double value : values) ASSERT_EQ(FormatNumber(value), reference(value)) << value;
}

// open_memstream keeps the output in memory, and data and size are only complete once the stream
// is closed. The rule is a tab, four spaces and the bracketed dashes, 59 bytes in all.
TEST(ConsoleTest, SeparatorIsAnEmptyLineThenTheRule) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  Console console(out, stderr);
  console.Line("x");
  console.PrintSeparator();
  std::fclose(out);
  EXPECT_EQ(std::string(data, size),
            "x\n\n\t    [----------------------------------------------------]\n");
  EXPECT_EQ(kSeparatorLine.size(), 59u);
  // The buffer open_memstream allocates belongs to the caller and is released with free.
  std::free(data);
}

}  // namespace
}  // namespace skorvan

namespace skorvan {
namespace {

// Bytes below 0x20 and 0x7f become \x with two lowercase hex digits. Bytes from 0x80 up and the
// backslash stay as they are, so UTF-8 passes unchanged. A name with terminal sequences and line
// breaks prints as one visible line.
TEST(EscapeControlBytesTest, ControlBytesBecomeVisibleOthersStay) {
  const struct {
    std::string name, shown;
  } kCases[] = {
      {".text", ".text"},
      {"", ""},
      {std::string("\0", 1), "\\x00"},
      {".text\x1b[2J\x1b]0;pwned\a\r\n      [1] .fake",
       ".text\\x1b[2J\\x1b]0;pwned\\x07\\x0d\\x0a      [1] .fake"},
      {"\x1f \x7f~", "\\x1f \\x7f~"},
      {"tab\there", "tab\\x09here"},
      {"\xc3\xa9t\xe9\x80\xff", "\xc3\xa9t\xe9\x80\xff"},  // UTF-8 and other high bytes as they are
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : kCases) EXPECT_EQ(EscapeControlBytes(c.name), c.shown) << c.shown;
}

// The write seam: a write(2) that takes a few bytes at a time, is
// interrupted, would block, and finally fails as a full disk does.
struct FlakyWriter {
  // Static state, because the console is given a plain function and holds no object for it.
  static inline std::string written;
  static inline std::size_t calls = 0;
  static inline std::size_t fail_after = 0;  // bytes; 0: never fail
  static ssize_t Write(int, const void* data, std::size_t size) {
    // The calls cycle in fours: the 1st writes, the 2nd fails with EINTR, the 3rd with EAGAIN, the
    // 4th writes. The console has to retry past both errors.
    switch (calls++ % 4) {
      case 1:
        errno = EINTR;
        return -1;
      case 2:
        errno = EAGAIN;
        return -1;
      default:
        break;
    }
    // Checked only on writing calls, once the bytes written reach fail_after.
    if (fail_after != 0 && written.size() >= fail_after) {
      errno = ENOSPC;
      return -1;
    }
    // At most 3 bytes per call, so every line needs several short writes.
    const std::size_t n = std::min<std::size_t>(size, 3);
    written.append(static_cast<const char*>(data), n);
    return static_cast<ssize_t>(n);
  }
};

class ConsoleWriteTest : public ::testing::Test {
 protected:
  // The statics outlive each test, so they are reset here.
  void SetUp() override {
    FlakyWriter::written.clear();
    FlakyWriter::calls = 0;
    FlakyWriter::fail_after = 0;
    out_ = std::fopen("/dev/null", "w");  // a real descriptor; the seam takes the bytes
    ASSERT_NE(out_, nullptr);
  }
  void TearDown() override { std::fclose(out_); }
  std::FILE* out_ = nullptr;
};

TEST_F(ConsoleWriteTest, ShortInterruptedAndBlockedWritesDeliverEveryByte) {
  Console console(out_, stderr);
  console.set_write_function(FlakyWriter::Write);
  console.Line("first line");
  console.Raw("raw");
  console.PrintSeparator();
  // Raw adds no line end. The separator's leading newline ends the "raw" line, which is why
  // "raw\n" precedes the rule.
  EXPECT_EQ(FlakyWriter::written, std::string("first line\nraw\n") + std::string(kSeparatorLine) +
                                      "\n");
}

TEST_F(ConsoleWriteTest, TheFirstFailedWriteThrowsItsError) {
  Console console(out_, stderr);
  console.set_write_function(FlakyWriter::Write);
  // Tracing "0123456789\n": call 0 writes "012", calls 1 and 2 fail and are retried, and call 3
  // writes "345" because 3 < 5. Call 4 finds 6 >= 5 and returns ENOSPC, which is thrown without
  // another retry.
  FlakyWriter::fail_after = 5;
  try {
    console.Line("0123456789");
    ADD_FAILURE() << "the write did not fail";
  } catch (const OutputFailure& failure) {
    EXPECT_EQ(failure.error, ENOSPC);
  }
  EXPECT_EQ(FlakyWriter::written, "012345");
}

// Held lines: written a batch at a time, never split from their order with
// standard error's lines, and a failed batch throws as a failed line does.
struct RecordingWriter {
  static inline std::vector<std::pair<int, std::string>> calls;
  static inline bool fail = false;
  // Records each call whole with its descriptor, so a batch shows up as a single call.
  static ssize_t Write(int fd, const void* data, std::size_t size) {
    if (fail) {
      errno = ENOSPC;
      return -1;
    }
    calls.emplace_back(fd, std::string(static_cast<const char*>(data), size));
    return static_cast<ssize_t>(size);
  }
};

TEST_F(ConsoleWriteTest, HeldLinesGoOutInBatchesAndBeforeErrorLines) {
  std::FILE* err = std::fopen("/dev/null", "w");
  ASSERT_NE(err, nullptr);
  RecordingWriter::calls.clear();
  RecordingWriter::fail = false;
  Console console(out_, err);
  console.set_write_function(RecordingWriter::Write);
  // The descriptors the seam receives tell standard output's writes from standard error's.
  const int out_fd = fileno(out_), err_fd = fileno(err);
  console.Line("before");
  // From here on, lines of about 50 bytes each are held instead of written one by one.
  console.HoldLines();
  std::string lines;
  for (int i = 0; i < 1000; ++i) {
    const std::string line = "region " + std::to_string(i) + std::string(40, '.');
    console.Line(line);
    lines += line + "\n";
  }
  // The error line first writes out whatever is still held, so no output line falls behind it.
  console.ErrorLine("an error");
  console.Line("after the error");
  console.ReleaseLines();
  console.Line("released");
  std::fclose(err);

  const auto& calls = RecordingWriter::calls;
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls.front(), std::make_pair(out_fd, std::string("before\n")));
  // The held lines: whole batches of at least kHeldBytes, then the rest
  // before the error line.
  std::string held;
  std::size_t i = 1;
  // Walks the run of standard-output writes after "before". Each one except the last must be at
  // least kHeldBytes, because the last carries the remainder written ahead of the error.
  for (; i < calls.size() && calls[i].first == out_fd; ++i) {
    if (i + 1 < calls.size() && calls[i + 1].first == out_fd) {
      EXPECT_GE(calls[i].second.size(), Console::kHeldBytes);
    }
    held += calls[i].second;
  }
  EXPECT_EQ(held, lines);
  EXPECT_LT(i, 10u);  // 47 KB of lines in a few writes, not 1000
  // Exactly three writes follow the held ones: the error, the line after it, and "released".
  ASSERT_EQ(calls.size(), i + 3);
  EXPECT_EQ(calls[i], std::make_pair(err_fd, std::string("an error\n")));
  EXPECT_EQ(calls[i + 1], std::make_pair(out_fd, std::string("after the error\n")));
  EXPECT_EQ(calls[i + 2], std::make_pair(out_fd, std::string("released\n")));
}

TEST_F(ConsoleWriteTest, AHeldBatchThatFailsThrowsItsError) {
  Console console(out_, stderr);
  console.set_write_function(RecordingWriter::Write);
  // Set before holding: the held line is not written until ReleaseLines, so the failure surfaces
  // there.
  RecordingWriter::fail = true;
  console.HoldLines();
  console.Line("held");
  try {
    console.ReleaseLines();
    ADD_FAILURE() << "the write did not fail";
  } catch (const OutputFailure& failure) {
    EXPECT_EQ(failure.error, ENOSPC);
  }
  // Cleared so that a later test using RecordingWriter does not inherit the failure.
  RecordingWriter::fail = false;
}

TEST(ConsoleTest, AnInMemoryStreamThatFailsThrowsToo) {
  char buffer[8];
  std::FILE* out = fmemopen(buffer, sizeof buffer, "w");
  ASSERT_NE(out, nullptr);
  // Without _IONBF the stream would buffer "56789abcdef" and fail only at fclose, after the
  // console had returned.
  std::setvbuf(out, nullptr, _IONBF, 0);
  Console console(out, stderr);
  // "1234\n" fits in the 8-byte buffer. The next 12 bytes do not, and the failed write becomes
  // OutputFailure.
  console.Line("1234");
  EXPECT_THROW(console.Line("56789abcdef"), OutputFailure);
  std::fclose(out);
}

}  // namespace
}  // namespace skorvan
