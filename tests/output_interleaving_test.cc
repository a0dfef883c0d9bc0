// SPDX-License-Identifier: Apache-2.0
// Standard output and standard error sent to one pipe: every line is
// flushed as it ends, so the message about an unreadable input stands
// between the banner and the separator.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(OutputInterleavingTest, ErrorMessageStandsBetweenBannerAndSeparator) {
  std::FILE* pipe = ::popen(SKORVAN_BINARY " -f /nonexistent/skorvan-input 2>&1", "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string tail =
      "     _____________________________________________________________________\n"
      "\n"
      "      - File /nonexistent/skorvan-input could not be opened.\n"
      "\n"
      "\t    [----------------------------------------------------]\n";
  ASSERT_GE(output.size(), tail.size());
  EXPECT_EQ(output.substr(output.size() - tail.size()), tail);
}

}  // namespace
