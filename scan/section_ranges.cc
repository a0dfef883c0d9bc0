// SPDX-License-Identifier: Apache-2.0
#include "scan/section_ranges.h"

#include <algorithm>
#include <limits>

#include "io/section_counter.h"

namespace skorvan {

SectionRanges::SectionRanges(InputFile& file, std::optional<std::uint64_t> size)
    : file_(file), size_(size) {}

void SectionRanges::Add(Bytes block) {
  // The layout is looked for only on the first non-empty block at offset 0, and only when the size
  // is known; otherwise plan_ stays empty and Finish reports no sections.
  if (position_ == 0 && !block.empty() && size_) {
    const BinaryFormat format = DetectBinaryFormat(
        *size_, [this](std::uint64_t offset, std::span<std::uint8_t> buffer) {
          return file_.ReadInto(offset, buffer);
        });
    if (format != BinaryFormat::kNone) {
      plan_ = PlanSections(file_, format, *size_);
      std::uint64_t covered = 0;
      for (const SectionExtent& extent : plan_->extents) covered += extent.size;
      // Integer halving lets covered reach twice the size plus one: for a 1000-byte file, extents
      // totalling 2001 bytes are streamed and 2002 are not.
      streamed_ = plan_->extents.size() <= kMaxStreamedRanges && covered / 2 <= *size_;
      if (streamed_) counts_.resize(plan_->extents.size());
    }
  }
  if (streamed_) {
    const std::uint64_t end = position_ + block.size();
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      const SectionExtent& extent = plan_->extents[i];
      // Each block is clipped to each extent. For an extent at 100 of 50 bytes and a block at 64
      // of 64 bytes, from is 100 and to is 128, so block bytes 36 to 63 are counted.
      const std::uint64_t from = std::max(extent.offset, position_);
      const std::uint64_t to = std::min(ExtentEnd(extent), end);
      if (from < to) {
        CountBytes(block.subspan(static_cast<std::size_t>(from - position_),
                                 static_cast<std::size_t>(to - from)),
                   counts_[i]);
      }
    }
  }
  position_ += block.size();
}

SectionsResult SectionRanges::Finish(const std::function<void()>& between) {
  if (!plan_) {
    SectionsResult none;
    none.path = file_.path();
    return none;
  }
  // High-entropy ranges are classed by the battery, their bytes read again
  // (at most twice the file's size in all), as -sections does.
  const std::uint64_t size = size_.value_or(0);
  // The budget is twice the size, saturated at the largest value when doubling would overflow.
  const std::uint64_t budget = size > std::numeric_limits<std::uint64_t>::max() / 2
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : 2 * size;
  const ExtentSums sums = RereadSums(file_, plan_->extents, budget);
  // Streamed ranges only copy the histograms counted during Add; otherwise the counter reads each
  // extent again here.
  if (streamed_) {
    return MeasurePlan(*plan_, [this, &between](std::size_t i, ByteHistogram& histogram) {
      if (between) between();
      histogram = counts_[i];
    }, sums);
  }
  SectionCounter counter(file_, plan_->extents);
  return MeasurePlan(*plan_, [this, &counter, &between](std::size_t i, ByteHistogram& histogram) {
    if (between) between();
    counter.Count(plan_->extents[i], histogram);
  }, sums);
}

}  // namespace skorvan
