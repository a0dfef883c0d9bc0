/*
 * Detects the file's format from its first bytes, reads its layout, and measures each section plus
 * the header region and the trailing overlay, giving each range the figures of its byte histogram
 * and a class of data. ComputeSections clips every recorded extent to the file size and to its
 * slice limit, and keeps the recorded size only when clipping changed it. It gathers every extent
 * in one list before a SectionCounter is built over them. One histogram is reused by every Measure
 * call, and the headers and overlay are measured only when the layout was read without error.
 */
#include "formats/sections.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/randomness.h"
#include "elf/section_counter.h"
#include "formats/object_layout.h"

namespace skorvan {
namespace {

// Copies at most kFormatMagicBytes from offset 0, however ReadRange splits them into blocks. A
// file shorter than that yields a shorter span, so the detector sees only bytes the file really
// holds.
BinaryFormat DetectFileFormat(InputFile& file) {
  std::array<std::uint8_t, kFormatMagicBytes> head{};
  std::size_t got = 0;
  file.ReadRange(0, head.size(), [&](Bytes block) {
    // Caps each copy at the room left in head, so a large first block cannot overflow the array.
    const std::size_t n = std::min(block.size(), head.size() - got);
    std::copy_n(block.begin(), n, head.begin() + static_cast<std::ptrdiff_t>(got));
    got += n;
  });
  return DetectBinaryFormat(std::span<const std::uint8_t>(head.data(), got));
}

// Returns the recorded size only when the held extent is shorter. For example, 4096 recorded bytes
// cut to 1000 by the end of the file give 4096; an uncut extent gives nullopt.
std::optional<std::uint64_t> RecordedIfCut(const SectionExtent& recorded,
                                           const SectionExtent& held) {
  if (held.size == recorded.size) return std::nullopt;
  return recorded.size;
}

// Where the headers end and the overlay starts, from what the file holds.
struct Bounds {
  std::uint64_t headers_end = 0;
  std::uint64_t used_end = 0;
};

// headers_end is the lowest offset of any non-empty section, and used_end is the furthest end of
// any non-empty section or used extent, both capped at the file size. For example, sections at
// 64..80 and 80..97 in a 300-byte file give headers 0..64 and overlay 97..300.
Bounds FindBounds(const FileLayout& layout, const std::vector<SectionExtent>& held_sections) {
  const std::uint64_t file_size = layout.file_size;
  std::optional<std::uint64_t> first_data;
  std::uint64_t used_end = 0;
  for (const SectionExtent& held : held_sections) {
    // Empty sections are skipped, so a zero-size entry at an odd offset cannot move either bound.
    if (held.size == 0) continue;
    first_data = std::min(first_data.value_or(held.offset), held.offset);
    used_end = std::max(used_end, ExtentEnd(held));
  }
  for (const SectionExtent& used : layout.used) {
    const SectionExtent held = CutToLimit(used, file_size);
    if (held.size > 0) used_end = std::max(used_end, ExtentEnd(held));
  }
  Bounds bounds;
  bounds.used_end = std::min(used_end, file_size);
  // With no non-empty section, headers_end falls back to used_end, so the header region covers
  // everything used.
  bounds.headers_end = std::min(first_data.value_or(bounds.used_end), file_size);
  // Keeps headers_end <= used_end, so the overlay starts no earlier than the headers end.
  bounds.used_end = std::max(bounds.used_end, bounds.headers_end);
  return bounds;
}

MeasuredRange Measure(SectionCounter& counter, const SectionExtent& held,
                      std::optional<std::uint64_t> recorded_size, ByteHistogram& histogram) {
  // The histogram is shared between calls, so it must be cleared before counting or earlier ranges
  // would leak into these figures.
  ClearHistogram(histogram);
  counter.Count(held, histogram);
  MeasuredRange range;
  range.offset = held.offset;
  range.size = held.size;
  range.recorded_size = recorded_size;
  range.figures = FiguresOf(histogram);
  return range;
}

}  // namespace

Figures FiguresOf(const ByteHistogram& histogram) {
  Figures figures;
  figures.entropy = HistogramEntropy(histogram, static_cast<double>(histogram.Total()));
  figures.redundancy = Redundancy(figures.entropy);
  figures.stddev = HistogramStdDev(histogram);
  figures.chi_square_p = ChiSquareP(histogram);
  figures.data_class = ClassifyCounts(histogram);
  return figures;
}

SectionsResult ComputeSections(InputFile& file) {
  SectionsResult result;
  result.path = file.path();
  result.format = DetectFileFormat(file);
  // An unrecognised format returns with only the path set and no error.
  if (result.format == BinaryFormat::kNone) return result;
  const std::optional<std::uint64_t> size = file.ProbeFileSize();
  if (!size) {
    result.error = "not a regular file";
    return result;
  }

  const FileLayout layout = ReadFileLayout(file, result.format, *size);
  // A layout error is recorded but does not stop the run: slices and sections are still reported.
  result.error = layout.error;
  const std::uint64_t file_size = layout.file_size;

  for (const LaidOutSlice& slice : layout.slices) {
    // A slice is clipped to the smaller of its own limit and the file size.
    const SectionExtent held = CutToLimit(slice.recorded, std::min(slice.limit, file_size));
    result.slices.push_back(
        {slice.arch, held.offset, held.size, RecordedIfCut(slice.recorded, held), slice.error});
  }

  // Everything that will be counted, in the order it is reported: the
  // sections, then the headers and the overlay.
  std::vector<SectionExtent> extents;
  // The two extra places hold the headers and the overlay.
  extents.reserve(layout.sections.size() + 2);
  for (const LaidOutSection& section : layout.sections) {
    extents.push_back(CutToLimit(section.recorded, std::min(section.limit, file_size)));
  }
  const bool whole = !layout.error.has_value();
  Bounds bounds;
  if (whole) {
    bounds = FindBounds(layout, extents);
    extents.push_back({0, bounds.headers_end});
    // The overlay runs from used_end to the end of the file and may be empty; used_end <=
    // file_size keeps this subtraction from wrapping.
    extents.push_back({bounds.used_end, file_size - bounds.used_end});
  }

  // The counter is given every extent before any counting, so all of them must already be in the
  // list.
  SectionCounter counter(file, extents);
  ByteHistogram histogram;
  result.sections.reserve(layout.sections.size());
  for (std::size_t i = 0; i < layout.sections.size(); ++i) {
    const LaidOutSection& section = layout.sections[i];
    SectionEntry entry;
    entry.index = section.index;
    entry.name = section.name;
    entry.slice = section.slice;
    // extents[i] belongs to section i, because the sections were pushed first and in the same
    // order.
    entry.range = Measure(counter, extents[i], RecordedIfCut(section.recorded, extents[i]),
                          histogram);
    result.summary.section_bytes += entry.range.size;
    if (entry.range.figures.data_class == DataClass::kCompressed) {
      result.summary.compressed_bytes += entry.range.size;
    } else if (entry.range.figures.data_class == DataClass::kRandom) {
      result.summary.random_bytes += entry.range.size;
    }
    result.sections.push_back(std::move(entry));
  }
  if (whole) {
    // Headers sit second from last and the overlay last, matching the order they were pushed in.
    result.headers = Measure(counter, extents[extents.size() - 2], std::nullopt, histogram);
    result.overlay = Measure(counter, extents.back(), std::nullopt, histogram);
  }
  return result;
}

SectionsResult ComputeSections(const std::string& path) {
  InputFile file(path);
  return ComputeSections(file);
}

}  // namespace skorvan
