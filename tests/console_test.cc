#include "io/console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace skorvan {
namespace {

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

TEST(FormatNumberTest, NonFiniteValuesStayReadable) {
  EXPECT_EQ(FormatNumber(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(FormatNumber(-std::numeric_limits<double>::infinity()), "-inf");
}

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
  std::free(data);
}

}  // namespace
}  // namespace skorvan
