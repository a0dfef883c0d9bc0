// SPDX-License-Identifier: Apache-2.0
// Counts the bytes of the sections of one file into histograms (for -elf,
// -sections and -scan alike), in time
// bounded by the file's size, however the sections overlap.
//
// Sections of ordinary files lie side by side, and each is simply read and
// counted. A crafted file can instead declare many sections that all cover
// the whole file (65535 headers that each claim offset 0 and size 2^64 - 1
// fit in 4 MiB); counting each of them afresh would read the file once per
// section. When the sections together cover more than twice the file, the
// counter first reads the file once and keeps the running byte counts at
// fixed steps through it; a section's counts are then the difference of the
// two steps inside it plus the few bytes before and after them. Either way
// every histogram holds exactly the bytes that the file holds in the
// section's range, read through the program's file reader.
//
// Larger ranges of a file that is not indexed are read ahead on a second
// thread, across the list of ranges, while the caller counts (when they
// add up to kReadAheadFrom or more): the kernel's copying of the next
// section overlaps the counting of this one.
//
// Small ranges (up to kWindowBytes / 4) are counted from a window of
// kWindowBytes of the file kept in memory, read once for all the ranges
// that fall in it, instead of with a read each: files of a hundred thousand
// small sections cost one read per window, not per section. A range that
// starts and ends a little after the one counted before it (sections that
// overlap in a row) is counted as that one's counts less the bytes it left
// and plus the bytes it gained.
//
// Memory: at most kMaxSteps histograms (2 KiB each) for the steps, and the
// window, whatever the file or its headers say. Work per section when
// indexed: two reads of under one step each.
#ifndef SKORVAN_IO_SECTION_COUNTER_H_
#define SKORVAN_IO_SECTION_COUNTER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/byte_histogram.h"
#include "io/file_source.h"

namespace skorvan {

// A byte range of a file as a header records it: a section's place, or any
// range to count. Either value may point past the end of the file.
struct SectionExtent {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;

  friend bool operator==(const SectionExtent&, const SectionExtent&) = default;
};

// How many bytes of [offset, offset + size) lie inside a file of `file_size`
// bytes (no overflow, whatever the values).
std::uint64_t BytesInFile(const SectionExtent& extent, std::uint64_t file_size);

class SectionCounter {
 public:
  static constexpr std::uint64_t kMinStep = std::uint64_t{4} << 10;
  static constexpr std::uint64_t kMaxSteps = std::uint64_t{16} << 10;

  // `sections`: every section that will be counted. Reads the file once
  // here when together they cover more than twice its size.
  SectionCounter(InputFile& file, std::span<const SectionExtent> sections);

  // Adds the bytes that the file holds in [offset, offset + size) to
  // `histogram`.
  void Count(const SectionExtent& extent, ByteHistogram& histogram);

  bool indexed() const { return !steps_.empty(); }

  static constexpr std::size_t kWindowBytes = std::size_t{1} << 20;
  static constexpr std::uint64_t kReadAheadFrom = std::uint64_t{4} << 20;

 private:
  void BuildIndex(std::uint64_t file_size);

  InputFile& file_;
  std::uint64_t step_ = 0;
  // steps_[k] counts the bytes of [0, k * step_); the index covers
  // [0, indexed_size_).
  std::vector<ByteHistogram> steps_;
  std::uint64_t indexed_size_ = 0;

  // Adds [offset, offset + size) to `histogram`: from the window when the
  // range is small, else with a read of its own.
  void CountSmall(std::uint64_t offset, std::uint64_t size, ByteHistogram& histogram);
  // Large ranges, read ahead in the order Count() is expected to meet them
  // (the order of the constructor's list), and the next one due.
  std::unique_ptr<ReadAhead> ahead_;
  std::uint64_t file_size_ = 0;
  std::vector<SectionExtent> ahead_ranges_;
  std::size_t ahead_next_ = 0;
  std::optional<ReadAhead::Block> pending_;  // a block of a later range, taken early
  // Counts ahead_ranges_[ahead_next_] from the read-ahead into `histogram`.
  void CountAhead(ByteHistogram& histogram);
  // The window: window_size_ bytes of the file from window_start_.
  std::vector<std::uint8_t> window_;
  std::uint64_t window_start_ = 0;
  std::size_t window_size_ = 0;
  // The range counted last from the window, and its counts.
  std::optional<SectionExtent> last_;
  ByteHistogram last_counts_;
};

}  // namespace skorvan

#endif  // SKORVAN_IO_SECTION_COUNTER_H_
