// SPDX-License-Identifier: Apache-2.0
#include "sections/sections.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <vector>

#include "core/randomness.h"
#include "io/section_counter.h"
#include "formats/object_layout.h"

namespace skorvan {
namespace {

// A regular file by its loader's rules; any other input (a pipe) by its
// first bytes alone.
BinaryFormat DetectFileFormat(InputFile& file, std::optional<std::uint64_t> size) {
  // When the size is unknown or the input cannot be read at offsets, only the first
  // kFormatMagicBytes are read once, and a shorter input hands over just the `got` bytes it gave.
  if (!size || !file.seekable()) {
    std::array<std::uint8_t, kFormatMagicBytes> head{};
    const std::size_t got = file.ReadStart(head);
    return DetectBinaryFormat(std::span<const std::uint8_t>(head.data(), got));
  }
  // With a known size the detector may read at any offset it asks for, through ReadInto, and not
  // only the first bytes.
  return DetectBinaryFormat(*size, [&file](std::uint64_t offset, std::span<std::uint8_t> buffer) {
    return file.ReadInto(offset, buffer);
  });
}

// Gives the header's size only when cutting changed it: recorded 4096 held 1000 gives 4096;
// recorded 4096 held 4096 gives nullopt.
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

// headers_end is the lowest offset of a section holding bytes; used_end is the furthest end of any
// section or `layout.used` structure, both clamped to the file. Example: sections [0x400,0x600)
// and [0x1000,0x1200), a header structure [0,0x40), file 0x1500: headers [0,0x400), overlay from
// 0x1200 for 0x300 bytes. With no section holding bytes, headers_end falls back to used_end, here
// 0x40.
Bounds FindBounds(const FileLayout& layout, const std::vector<SectionExtent>& held_sections) {
  const std::uint64_t file_size = layout.file_size;
  std::optional<std::uint64_t> first_data;
  std::uint64_t used_end = 0;
  for (const SectionExtent& held : held_sections) {
    // Empty sections are skipped so that their offsets neither lower the headers' end nor raise
    // the used end.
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
  bounds.headers_end = std::min(first_data.value_or(bounds.used_end), file_size);
  bounds.used_end = std::max(bounds.used_end, bounds.headers_end);
  return bounds;
}

}  // namespace

SectionsPlan PlanSections(InputFile& file, BinaryFormat format, std::uint64_t size) {
  SectionsPlan plan;
  SectionsResult& result = plan.result;
  result.path = file.path();
  result.format = format;
  // kNone leaves extents empty and `whole` false, so measuring it gives Begin and End with no
  // sections, headers or overlay.
  if (format == BinaryFormat::kNone) return plan;
  FileLayout layout = ReadFileLayout(file, format, size);
  result.error = layout.error;
  result.warnings = std::move(layout.warnings);
  const std::uint64_t file_size = layout.file_size;

  for (const LaidOutSlice& slice : layout.slices) {
    const SectionExtent held = CutToLimit(slice.recorded, std::min(slice.limit, file_size));
    result.slices.push_back(
        {slice.arch, held.offset, held.size, RecordedIfCut(slice.recorded, held), slice.error});
  }

  // Everything that will be counted, in the order it is reported: the
  // sections, then the headers and the overlay.
  std::vector<SectionExtent>& extents = plan.extents;
  // The two extra places are for the headers and overlay extents appended below.
  extents.reserve(layout.sections.size() + 2);
  for (const LaidOutSection& section : layout.sections) {
    extents.push_back(CutToLimit(section.recorded, std::min(section.limit, file_size)));
  }
  // Headers and overlay are only added when the reader had no error; MeasurePlan relies on this to
  // find them as the last two extents.
  plan.whole = !layout.error.has_value();
  if (plan.whole) {
    const Bounds bounds = FindBounds(layout, extents);
    extents.push_back({0, bounds.headers_end});
    extents.push_back({bounds.used_end, file_size - bounds.used_end});
  }
  plan.sections = std::move(layout.sections);
  return plan;
}

void Replay(const SectionsResult& result, SectionsSink& sink) {
  sink.Begin(result, result.sections.size());
  for (const SectionEntry& section : result.sections) sink.Section(result, section);
  sink.End(result);
}

ExtentSums RereadSums(InputFile& file, const std::vector<SectionExtent>& extents,
                      std::uint64_t budget) {
  return [&file, &extents, budget, spent = std::uint64_t{0},
          buffer = std::vector<std::uint8_t>()](std::size_t i, std::uint64_t bytes,
                                                 UniformitySums& sums) mutable {
    // `spent` only grows after this check, so it never passes `budget` and `budget - spent` cannot
    // wrap: with budget 2000, spent 1500, a request of 600 returns false without reading.
    if (!file.seekable() || bytes > budget - spent) return false;
    spent += bytes;
    // Sized to 256 KiB on the first call; later calls leave it as it is. The lambda holds `file`
    // and `extents` by reference, so both must outlive it.
    buffer.resize(std::size_t{256} << 10);
    std::uint64_t at = extents[i].offset, left = bytes;
    while (left > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      const std::size_t got = file.ReadInto(at, std::span(buffer).first(want));
      AddUniformity(std::span(buffer).first(got), sums);
      if (got < want) return false;  // the file shrank since it was counted
      at += got;
      left -= got;
    }
    return true;
  };
}

void MeasurePlan(SectionsPlan& plan, const ExtentCount& count, SectionsSink& sink,
                 const ExtentSums& sums) {
  // The result is moved out, so the plan cannot be measured a second time.
  SectionsResult result = std::move(plan.result);
  const std::vector<SectionExtent>& extents = plan.extents;
  // Sizes are what was counted: a file cut short while it is read gives
  // fewer bytes than its headers placed, and its figures are of those.
  ByteHistogram histogram;
  const auto measure = [&](std::size_t i, MeasuredRange& range) {
    ClearHistogram(histogram);
    count(i, histogram);
    range.offset = extents[i].offset;
    // The size is what the histogram counted, not the extent's length, so a file that shrank while
    // being counted reports the bytes seen.
    range.size = histogram.Total();
    range.figures = MeasureFigures(histogram, static_cast<double>(range.size));
    range.uniformity_p.reset();
    if (!sums || !range.figures.data_class || !IsHighEntropyClass(*range.figures.data_class)) return;
    UniformitySums taken;
    // The sums are only trusted when they cover exactly the counted bytes; otherwise the class
    // from the counts stands and no p value is set.
    if (!sums(i, range.size, taken) || taken.length != range.size) return;
    const Verdict verdict = ClassifyUniformity(histogram, &taken);
    range.figures.data_class = verdict.data_class;
    range.uniformity_p = verdict.uniformity_p;
  };
  sink.Begin(result, plan.sections.size());
  // One entry is reused for every section, which is why recorded_size and uniformity_p are reset
  // each time.
  SectionEntry entry;
  for (std::size_t i = 0; i < plan.sections.size(); ++i) {
    LaidOutSection& section = plan.sections[i];
    entry.index = section.index;
    entry.name = std::move(section.name);  // the plan is consumed
    entry.slice = section.slice;
    measure(i, entry.range);
    entry.range.recorded_size.reset();
    if (entry.range.size != section.recorded.size) entry.range.recorded_size = section.recorded.size;
    result.summary.section_bytes += entry.range.size;
    if (entry.range.figures.data_class == DataClass::kCompressed) {
      result.summary.compressed_bytes += entry.range.size;
    } else if (entry.range.figures.data_class == DataClass::kRandom) {
      result.summary.random_bytes += entry.range.size;
    }
    sink.Section(result, entry);
  }
  if (plan.whole) {
    result.headers.emplace();
    // These are the last two extents, which PlanSections appended only when `whole`.
    measure(extents.size() - 2, *result.headers);
    result.overlay.emplace();
    measure(extents.size() - 1, *result.overlay);
  }
  sink.End(result);
}

namespace {

// Gathers a measurement into one result.
class Gather : public SectionsSink {
 public:
  explicit Gather(SectionsResult& result) : result_(result) {}
  void Begin(const SectionsResult& head, std::size_t sections) override {
    // Begin copies the head, Section appends each entry, and End adds the headers, overlay and
    // summary; the result passed in must outlive this object.
    result_ = head;
    result_.sections.reserve(sections);
  }
  void Section(const SectionsResult&, const SectionEntry& section) override {
    result_.sections.push_back(section);
  }
  void End(const SectionsResult& result) override {
    result_.headers = result.headers;
    result_.overlay = result.overlay;
    result_.summary = result.summary;
  }

 private:
  SectionsResult& result_;
};

}  // namespace

SectionsResult MeasurePlan(SectionsPlan& plan, const ExtentCount& count, const ExtentSums& sums) {
  SectionsResult result;
  Gather gather(result);
  MeasurePlan(plan, count, gather, sums);
  return result;
}

void ComputeSections(InputFile& file, SectionsSink& sink) {
  const std::optional<std::uint64_t> size = file.ProbeFileSize();
  const BinaryFormat format = DetectFileFormat(file, size);
  // A known format with no size gets an error result and no sections; an unknown one goes on with
  // size 0 to an empty plan.
  if (format != BinaryFormat::kNone && !size) {
    SectionsResult result;
    result.path = file.path();
    result.format = format;
    result.error = "not a regular file";
    Replay(result, sink);
    return;
  }
  SectionsPlan plan = PlanSections(file, format, size.value_or(0));
  SectionCounter counter(file, plan.extents);
  const std::uint64_t file_size = size.value_or(0);
  // Twice the file's size, saturating at the largest value when doubling would overflow.
  const std::uint64_t budget = file_size > std::numeric_limits<std::uint64_t>::max() / 2
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : 2 * file_size;
  // The counter was built over plan.extents, and each index picks the same extent it counts.
  MeasurePlan(plan, [&counter, &plan](std::size_t i, ByteHistogram& histogram) {
    counter.Count(plan.extents[i], histogram);
  }, sink, RereadSums(file, plan.extents, budget));
}

void ComputeSections(const std::string& path, SectionsSink& sink) {
  InputFile file(path);
  ComputeSections(file, sink);
}

SectionsResult ComputeSections(InputFile& file) {
  SectionsResult result;
  Gather gather(result);
  ComputeSections(file, gather);
  return result;
}

SectionsResult ComputeSections(const std::string& path) {
  InputFile file(path);
  return ComputeSections(file);
}

}  // namespace skorvan
