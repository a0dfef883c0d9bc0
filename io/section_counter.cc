// SPDX-License-Identifier: Apache-2.0
#include "io/section_counter.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/failure.h"

namespace skorvan {
namespace {

std::uint64_t ExtentEndOf(const SectionExtent& extent) { return extent.offset + extent.size; }

}  // namespace

std::uint64_t BytesInFile(const SectionExtent& extent, std::uint64_t file_size) {
  if (extent.offset >= file_size) return 0;
  return std::min(extent.size, file_size - extent.offset);
}

SectionCounter::SectionCounter(InputFile& file, std::span<const SectionExtent> sections)
    : file_(file) {
  const std::optional<std::uint64_t> file_size = file.ProbeFileSize();
  if (!file_size) return;
  const std::uint64_t budget = *file_size > std::numeric_limits<std::uint64_t>::max() / 2
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : *file_size * 2;
  std::uint64_t covered = 0;
  std::uint64_t large = 0;
  for (const SectionExtent& extent : sections) {
    const std::uint64_t held = BytesInFile(extent, *file_size);
    covered += held;
    if (covered > budget) {
      BuildIndex(*file_size);
      return;
    }
    if (held > kWindowBytes / 4) large += held;
  }
  if (large >= kReadAheadFrom) {
    file_size_ = *file_size;
    std::vector<ReadAhead::Range> ranges;
    for (const SectionExtent& extent : sections) {
      const std::uint64_t held = BytesInFile(extent, *file_size);
      if (held <= kWindowBytes / 4) continue;
      ahead_ranges_.push_back(extent);
      ranges.push_back({extent.offset, extent.offset + held});
    }
    ahead_ = file.ReadRangesAhead(std::move(ranges));
  }
}

void SectionCounter::CountAhead(ByteHistogram& histogram) {
  const std::size_t range = ahead_next_++;
  for (;;) {
    ReadAhead::Block block;
    if (pending_) {
      block = *pending_;
      pending_.reset();
    } else {
      block = ahead_->Next();
    }
    if (block.error != 0) Fail(FailureKind::kReadError, file_.path(), block.error);
    if (block.bytes.empty()) {
      // The end: nothing more to take.
      ahead_.reset();
      return;
    }
    if (block.range > range) {
      pending_ = block;  // still valid: Next() is not called again before it is used
      return;
    }
    CountBytes(block.bytes, histogram);
  }
}

void SectionCounter::BuildIndex(std::uint64_t file_size) {
  step_ = kMinStep;
  while (file_size / step_ >= kMaxSteps) step_ *= 2;
  steps_.reserve(static_cast<std::size_t>(file_size / step_ + 1));
  ByteHistogram running;
  steps_.push_back(running);
  std::uint64_t position = 0;
  // Up to the size probed above: a file that grows meanwhile cannot make
  // the index outgrow its bound.
  file_.ReadRange(0, file_size, [&](Bytes block) {
    while (!block.empty()) {
      const std::uint64_t to_step = step_ - position % step_;
      const std::size_t n =
          to_step < block.size() ? static_cast<std::size_t>(to_step) : block.size();
      CountBytes(block.first(n), running);
      block = block.subspan(n);
      position += n;
      if (position % step_ == 0) steps_.push_back(running);
    }
  });
  indexed_size_ = position;
}

void SectionCounter::CountSmall(std::uint64_t offset, std::uint64_t size,
                                ByteHistogram& histogram) {
  if (size == 0) return;
  if (size > kWindowBytes / 4 || !file_.seekable()) {
    CountRange(file_, offset, size, histogram);
    return;
  }
  // The bytes the window holds from `offset` on; no sum that could wrap,
  // for offsets near the top of the range (headers can say anything).
  const auto held_from = [this](std::uint64_t position) -> std::uint64_t {
    if (position < window_start_ || position - window_start_ > window_size_) return 0;
    return window_size_ - (position - window_start_);
  };
  if (held_from(offset) < size) {
    // Refill from `offset`: ranges that come in file order then all fall
    // in the window until it is used up.
    window_.resize(kWindowBytes);
    window_start_ = offset;
    window_size_ = file_.ReadInto(offset, window_);
    last_.reset();
  }
  const std::uint64_t available = std::min(size, held_from(offset));
  const auto at = [this](std::uint64_t position) {
    return window_.data() + static_cast<std::size_t>(position - window_start_);
  };
  const std::uint64_t end = offset + available;
  if (last_ && last_->offset <= offset && offset <= ExtentEndOf(*last_) &&
      ExtentEndOf(*last_) <= end &&
      (offset - last_->offset) + (end - ExtentEndOf(*last_)) < available) {
    // The counts of the range before, less what it has and this one has
    // not, plus what this one adds.
    for (const std::uint8_t* p = at(last_->offset); p < at(offset); ++p) --last_counts_.counts[*p];
    CountBytes(Bytes(at(ExtentEndOf(*last_)), static_cast<std::size_t>(end - ExtentEndOf(*last_))),
               last_counts_);
  } else {
    ClearHistogram(last_counts_);
    CountBytes(Bytes(at(offset), static_cast<std::size_t>(available)), last_counts_);
  }
  last_ = SectionExtent{offset, available};
  for (std::size_t v = 0; v < histogram.counts.size(); ++v) histogram.counts[v] += last_counts_.counts[v];
}

void SectionCounter::Count(const SectionExtent& extent, ByteHistogram& histogram) {
  if (ahead_ && ahead_next_ < ahead_ranges_.size() && extent == ahead_ranges_[ahead_next_]) {
    CountAhead(histogram);
    return;
  }
  // A call out of the expected order: read on our own from here on.
  if (ahead_ && BytesInFile(extent, file_size_) > kWindowBytes / 4) {
    ahead_.reset();
    pending_.reset();
  }
  if (!indexed() || extent.offset >= indexed_size_) {
    CountSmall(extent.offset, extent.size, histogram);
    return;
  }
  const std::uint64_t length = std::min(extent.size, indexed_size_ - extent.offset);
  const std::uint64_t end = extent.offset + length;
  const std::uint64_t first = (extent.offset + step_ - 1) / step_;  // first step inside
  const std::uint64_t last = end / step_;                           // last step inside
  if (first >= last) {
    CountSmall(extent.offset, length, histogram);
  } else {
    const ByteHistogram& to = steps_[static_cast<std::size_t>(last)];
    const ByteHistogram& from = steps_[static_cast<std::size_t>(first)];
    for (std::size_t v = 0; v < histogram.counts.size(); ++v) {
      histogram.counts[v] += to.counts[v] - from.counts[v];
    }
    CountSmall(extent.offset, first * step_ - extent.offset, histogram);
    CountSmall(last * step_, end - last * step_, histogram);
  }
  // Whatever the file has gained past the indexed part since it was read.
  if (extent.size > length) CountRange(file_, end, extent.size - length, histogram);
}

}  // namespace skorvan
