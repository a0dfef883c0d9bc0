// SPDX-License-Identifier: Apache-2.0
// What the layout readers read header structures through: bounded copies
// of byte ranges of one file, never a mapping of it, and the words in them.
//
// Every read names the structure it is for. A range that does not lie
// inside the file (or the slice being read) throws LayoutError with a
// message that names the structure, its file offset and what it needs:
//   "section table at 0x178 needs 0x2a0 bytes; the file has 0x100 left"
// The bytes read in all are bounded by kHeaderBudget, whatever the headers
// ask for. A file that holds fewer bytes than it did when its size was
// taken (cut short while it is read) ends the command with
// Failure{kReadError}: nothing is read through a mapping that
// such a cut could turn into SIGBUS.
//
// Every range read is remembered (ranges()): the object library's check
// runs over a copy of just those ranges (formats/header_image.h).
#ifndef SKORVAN_FORMATS_HEADER_SOURCE_H_
#define SKORVAN_FORMATS_HEADER_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "io/section_counter.h"  // SectionExtent

namespace skorvan {

// A structure that cannot be read as its format says: the message names
// the structure, its file offset and what was expected.
struct LayoutError {
  std::string message;
};

// "0x1a0": the form offsets and sizes take in messages.
std::string Hex(std::uint64_t value);

class HeaderSource {
 public:
  // Header bytes read in all, at most (the section and load-command tables
  // of real files take a few hundred KiB at the very most).
  static constexpr std::uint64_t kHeaderBudget = std::uint64_t{16} << 20;

  // Copies the bytes at `offset` into `buffer` and returns how many: fewer
  // only where the file ends.
  using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> buffer)>;

  // A file of `size` bytes named `path` (for failures), read by `read`.
  HeaderSource(std::string path, std::uint64_t size, ReadAt read);

  std::uint64_t size() const { return size_; }

  // Throws LayoutError unless [offset, offset + count) lies below `limit`
  // (the end of the file or of a slice; `container` is "file" or "slice").
  static void Need(const std::string& what, std::uint64_t offset, std::uint64_t count,
                   std::uint64_t limit, const char* container = "file");

  // The `count` bytes at `offset`, which must lie below `limit` (see Need).
  std::vector<std::uint8_t> Read(const std::string& what, std::uint64_t offset,
                                 std::uint64_t count, std::uint64_t limit,
                                 const char* container = "file");
  std::vector<std::uint8_t> Read(const std::string& what, std::uint64_t offset,
                                 std::uint64_t count) {
    return Read(what, offset, count, size_);
  }

  // The ranges read so far, in the order they were read.
  const std::vector<SectionExtent>& ranges() const { return ranges_; }

 private:
  std::string path_;
  std::uint64_t size_;
  ReadAt read_;
  std::uint64_t spent_ = 0;
  std::vector<SectionExtent> ranges_;
};

// Little-endian and big-endian words at `at` in `bytes` (which holds them).
std::uint16_t Le16(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint64_t Le64(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint32_t Be32(std::span<const std::uint8_t> bytes, std::size_t at);
std::uint64_t Be64(std::span<const std::uint8_t> bytes, std::size_t at);

}  // namespace skorvan

#endif  // SKORVAN_FORMATS_HEADER_SOURCE_H_
