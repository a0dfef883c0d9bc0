// SPDX-License-Identifier: Apache-2.0
#include "range/range.h"

#include <algorithm>
#include <cmath>

#include "core/data_class.h"
#include "core/failure.h"
#include "core/sequence_sums.h"
#include "core/uniformity.h"
#include "io/file_source.h"

namespace skorvan {

std::optional<ByteRange> CheckRange(double start, double end, std::uint64_t size) {
  if (!std::isfinite(start) || !std::isfinite(end)) return std::nullopt;
  if (start < 0 || end > static_cast<double>(size) || start > end) return std::nullopt;
  return ByteRange{static_cast<std::uint64_t>(std::trunc(start)),
                   static_cast<std::uint64_t>(std::trunc(end - start))};
}

RangeResult MeasureRange(const std::string& path, double start, double end,
                         SequenceFigures sequence) {
  InputFile file(path);
  RangeResult result;
  result.path = path;
  SequenceSums sums;
  UniformitySums uniformity;
  const bool take_sequence = sequence == SequenceFigures::kTake;
  // Counts (and sums) the part of `block`, which starts `position` bytes
  // into the file, that lies inside `range`.
  const auto take = [&](const ByteRange& range, std::uint64_t position, Bytes block) {
    const std::uint64_t first = std::max(position, range.offset);
    const std::uint64_t last = std::min(position + block.size(), range.offset + range.length);
    if (first >= last) return;
    const Bytes inside = block.subspan(first - position, last - first);
    CountBytes(inside, result.histogram);
    if (take_sequence) {
      AddSequence(inside, sums);
      AddUniformity(inside, uniformity);
    }
  };
  std::optional<ByteRange> range;
  if (const auto size = file.ProbeFileSize()) {
    range = CheckRange(start, end, *size);
    // Bytes the range holds but that could not be read (the file shrank, a
    // read ended early) make it as invalid as a range past the end.
    if (range) {
      std::uint64_t position = range->offset;
      const std::uint64_t read = file.ReadRange(range->offset, range->length, [&](Bytes block) {
        take(*range, position, block);
        position += block.size();
      });
      if (read != range->length) range.reset();
    }
  } else {
    // A stream's size is known only once it has been read: read it up to
    // the end of the range (no further, so that an endless stream such as
    // /dev/zero ends too), counting the bytes that fall inside the range on
    // the way, and check the range against the number of bytes read. A range
    // that no stream could hold reads nothing.
    constexpr std::uint64_t kAnyStreamSize = std::uint64_t{1} << 62;
    const std::optional<ByteRange> wanted = CheckRange(start, end, kAnyStreamSize);
    const std::uint64_t needed = wanted ? static_cast<std::uint64_t>(std::ceil(end)) : 0;
    std::uint64_t position = 0;
    const std::uint64_t stream_size = file.ReadRange(0, needed, [&](Bytes block) {
      if (wanted) take(*wanted, position, block);
      position += block.size();
    });
    range = CheckRange(start, end, stream_size);
  }
  if (!range) Fail(FailureKind::kInvalidRange, path);
  result.range = *range;
  result.figures = MeasureFigures(result.histogram, static_cast<double>(range->length),
                                  take_sequence ? &sums : nullptr);
  if (take_sequence) {
    const Verdict verdict = ClassifyUniformity(result.histogram, &uniformity);
    result.figures.data_class = verdict.data_class;
    result.uniformity_p = verdict.uniformity_p;
  }
  return result;
}

}  // namespace skorvan
