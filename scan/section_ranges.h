// SPDX-License-Identifier: Apache-2.0
// The sections of an executable file, counted from the blocks a scan reads
// anyway.
//
// On the first block the format is told from the file's first bytes; for
// an ELF, PE or Mach-O file the layout is then read from its headers
// (sections/sections.h), and each later block adds its bytes to the
// histogram of every section range it overlaps. Only the headers are read
// apart from the scan's one pass over the file.
//
// Memory and time stay bounded for crafted files: when there are more than
// kMaxStreamedRanges ranges, or they cover more than twice the file (many
// sections over the same bytes), the ranges are not counted on the way but
// afterwards by the section counter (io/section_counter.h), which bounds
// both; that second read serves only such files.
#ifndef SKORVAN_SCAN_SECTION_RANGES_H_
#define SKORVAN_SCAN_SECTION_RANGES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sections/sections.h"
#include "io/file_source.h"

namespace skorvan {

class SectionRanges {
 public:
  static constexpr std::size_t kMaxStreamedRanges = 1024;

  // For the regular file `file` of `size` bytes (as probed when opened).
  SectionRanges(InputFile& file, std::optional<std::uint64_t> size);

  // The next block of the file, in file order from offset 0. The first
  // block reads the layout, which may throw Failure.
  void Add(Bytes block);

  // The result: format kNone (no sections) for any other file. `between`,
  // when set, is called before each section is measured, and may throw to
  // end the measuring (a scan that is stopped).
  SectionsResult Finish(const std::function<void()>& between = {});

 private:
  InputFile& file_;
  std::optional<std::uint64_t> size_;
  std::uint64_t position_ = 0;
  std::optional<SectionsPlan> plan_;
  bool streamed_ = false;
  std::vector<ByteHistogram> counts_;  // one per plan_->extents when streamed_
};

}  // namespace skorvan

#endif  // SKORVAN_SCAN_SECTION_RANGES_H_
