// SPDX-License-Identifier: Apache-2.0
#include "io/file_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "core/failure.h"
#include "range/range.h"
#include "whole/whole.h"

namespace skorvan {
namespace {

// Each test gets a ten-byte file "0123456789" at a temporary path, written in SetUp and deleted in
// TearDown.
class FileSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test binaries that run at the same time from sharing one
    // file.
    path_ = std::filesystem::temp_directory_path() /
            ("skorvan-fs-" + std::to_string(::getpid()) + ".bin");
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any test opens it.
    std::ofstream(path_, std::ios::binary) << "0123456789";
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_;
};

// Joins every block the sink receives, in order, so the result is exactly what ReadRange
// delivered, or empty if it delivered nothing.
std::string Collect(InputFile& file, std::uint64_t offset, std::uint64_t length) {
  std::string out;
  file.ReadRange(offset, length, [&out](Bytes b) { out.append(b.begin(), b.end()); });
  return out;
}

// Reads are clipped at the end of the file, and offsets where offset + length passes 2^64 give
// nothing rather than wrapping; for example {9, 5} yields only "9".
TEST_F(FileSourceTest, ReadsRangesAndStopsAtTheEnd) {
  const struct {
    std::uint64_t offset, length;
    const char* bytes;
  } kCases[] = {
      {0, 10, "0123456789"}, {2, 7, "2345678"}, {9, 5, "9"}, {10, 1, ""}, {50, 5, ""},
      {3, 0, ""},  {0, ~std::uint64_t{0}, "0123456789"}, {~std::uint64_t{0} - 1, 100, ""},
      {std::uint64_t{1} << 63, 5, ""},  {(std::uint64_t{1} << 63) - 1, 100, ""},
      {(std::uint64_t{1} << 63) - 10, ~std::uint64_t{0}, ""},
      // Near the largest file offset, where pread refuses to run past it.
      {std::uint64_t{INT64_MAX} - 5, 100, ""}, {std::uint64_t{INT64_MAX}, 1, ""},
  };
  for (const auto& c : kCases) {
    // Each case gets a fresh InputFile, so no case depends on what an earlier read left behind.
    InputFile file(path_.string());
    EXPECT_EQ(Collect(file, c.offset, c.length), c.bytes) << c.offset << "+" << c.length;
  }
}

TEST_F(FileSourceTest, ProbesRegularFilesButNotStreams) {
  EXPECT_EQ(InputFile(path_.string()).ProbeFileSize(), 10u);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Six bytes fit in the pipe buffer, so this write does not block with no reader; the write end
  // is closed next, so the reader sees end of stream after "abcdef".
  ASSERT_EQ(::write(fds[1], "abcdef", 6), 6);
  ::close(fds[1]);
  // A pipe has no size to probe, and reading offset 2 for 3 bytes must consume and drop "ab"
  // before delivering "cde".
  InputFile stream("/dev/fd/" + std::to_string(fds[0]));
  EXPECT_EQ(stream.ProbeFileSize(), std::nullopt);
  EXPECT_EQ(Collect(stream, 2, 3), "cde");  // skips what comes before the range
  ::close(fds[0]);
}

TEST_F(FileSourceTest, UnreadableInputsThrow) {
  // A missing path, a directory and an empty name must all fail to open, and the Failure carries
  // the name exactly as given.
  for (const char* name : {"/nonexistent/x", "/", ""}) {
    try {
      InputFile file(name);
      ADD_FAILURE() << "opened " << name;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.kind, FailureKind::kCannotOpen);
      EXPECT_EQ(failure.subject, name);
    }
  }
}

// Reads of many blocks deliver exactly the bytes of the range, in order,
// wherever the range starts and ends relative to the blocks, whether they
// are read ahead on a second thread (reads of 4 MiB or more) or not.
TEST(FileSourceLongReadTest, DeliversTheRangeInOrder) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("skorvan-long-" + std::to_string(::getpid()) + ".bin");
  // Just over 5 MiB, so a read spans many blocks, and the extra 12345 bytes leave the file ending
  // part way through a block.
  std::string bytes(5 * (std::size_t{1} << 20) + 12345, '\0');
  std::uint32_t x = 1;
  for (char& c : bytes) {
    // A linear congruential step whose top byte varies, so a block that is dropped, repeated or
    // out of order changes the result.
    x = x * 1664525 + 1013904223;
    c = static_cast<char>(x >> 24);
  }
  std::ofstream(path, std::ios::binary) << bytes;
  const std::uint64_t size = bytes.size();
  const struct {
    std::uint64_t offset, length;
  } kCases[] = {{0, size},         {0, ~std::uint64_t{0}},      {1, size - 2},
                {262143, 4 << 20}, {size - (1 << 20), 1 << 20}, {3, (1 << 20) + 1}};
  for (const bool read_ahead : {true, false}) {
    for (const auto& c : kCases) {
      InputFile file(path.string());
      file.set_read_ahead(read_ahead);
      // Taking the minimum of length and size first stops offset + length from overflowing; with
      // {262143, 4 << 20} the end is 4456447, which is inside the file.
      const std::uint64_t end = std::min(size, c.offset + std::min(c.length, size));
      std::size_t largest_block = 0;
      std::string got;
      file.ReadRange(c.offset, c.length, [&](Bytes b) {
        got.append(b.begin(), b.end());
        largest_block = std::max(largest_block, b.size());
      });
      EXPECT_EQ(got, bytes.substr(c.offset, end - c.offset))
          << c.offset << "+" << c.length << (read_ahead ? " read ahead" : "");
      EXPECT_LE(largest_block, std::size_t{256} << 10);
    }
    // A sink that gives up part way, early or once the thread has filled
    // every block it may: the error passes through and the read stops
    // cleanly.
    for (const int give_up_at : {1, 3, 12}) {
      InputFile file(path.string());
      file.set_read_ahead(read_ahead);
      int blocks = 0;
      // The sink's exception must come out of ReadAll, and blocks equal to give_up_at shows that
      // no block was delivered after the throw.
      EXPECT_THROW(file.ReadAll([&blocks, give_up_at](Bytes) {
        if (++blocks == give_up_at) throw std::runtime_error("enough");
      }),
                   std::runtime_error);
      EXPECT_EQ(blocks, give_up_at);
    }
  }
  std::filesystem::remove(path);
}

// With a size of 100, the table expects start to round down to the offset and end - start to round
// down to the length: {2.5, 10} gives 2 and 7.
TEST(CheckRangeTest, AcceptsOnlyOrderedFiniteRangesInsideTheFile) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double start, end;
    bool valid;
    std::uint64_t offset, length;
  } kCases[] = {
      {0, 100, true, 0, 100},  {0, 0, true, 0, 0},     {10, 10, true, 10, 0},
      {2.5, 10, true, 2, 7},   {2.9, 3.0, true, 2, 0}, {0, 101, false, 0, 0},
      {-1, 5, false, 0, 0},    {-0.5, 5, false, 0, 0}, {20, 10, false, 0, 0},
      {0, inf, false, 0, 0},   {-inf, 5, false, 0, 0}, {nan, 5, false, 0, 0},
      {0, nan, false, 0, 0},
  };
  for (const auto& c : kCases) {
    const auto range = CheckRange(c.start, c.end, 100);
    ASSERT_EQ(range.has_value(), c.valid) << c.start << ".." << c.end;
    if (range) {
      EXPECT_EQ(range->offset, c.offset);
      EXPECT_EQ(range->length, c.length);
    }
  }
}

}  // namespace
}  // namespace skorvan
