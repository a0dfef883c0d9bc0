// SPDX-License-Identifier: Apache-2.0
// The sections of an ELF, PE/COFF or Mach-O file, measured: the result
// value of -sections, computed without printing anything.
//
// For each section the bytes that the file holds in its recorded range are
// counted, through InputFile (one pass at most, however the sections
// overlap: see io/section_counter.h), and give their ByteFigures
// (core/figures.h; all undefined for a range of no bytes).
// Sizes and figures are of the bytes the file holds: a range that runs
// past the end of the file, or of its slice in a fat file, is cut there,
// and `recorded_size` keeps what the header said. A file cut short while
// its sections are counted is reported the same way: `size` is the bytes
// counted.
//
//   headers   [0, the lowest offset of any section that holds bytes); with no
//             such section, the header structures the reader found
//   overlay   from the end of the last byte that any section or header
//             structure uses (see the readers in formats/) to the end of the
//             file: for PE images the classic overlay after the last
//             section's raw data (a certificate table lies in it)
//   summary   section bytes in all, and how many of them are in sections of
//             class compressed and random
//
// Memory: a few dozen bytes per section plus its name for the plan (about
// 150 bytes a section in all, with the section counter's), about 400 more
// a section when the result is gathered whole, and at most 16 MiB of
// header bytes (formats/header_source.h) with the object library's view of
// them; the section headers themselves are read from the file, so the
// count is bounded by the file's size, never by a count it records.
#ifndef SKORVAN_SECTIONS_SECTIONS_H_
#define SKORVAN_SECTIONS_SECTIONS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_histogram.h"
#include "core/data_class.h"
#include "core/figures.h"
#include "core/uniformity.h"
#include "formats/binary_format.h"
#include "formats/object_layout.h"
#include "io/file_source.h"

namespace skorvan {

struct MeasuredRange {
  std::uint64_t offset = 0;  // from the start of the file
  std::uint64_t size = 0;    // bytes the file holds in the range
  // The size the header records, when the range was cut short.
  std::optional<std::uint64_t> recorded_size;
  ByteFigures figures;  // over the bytes the file holds in the range
  // The uniformity battery's family-wise p value (core/uniformity.h) of a
  // high-entropy range whose bytes were read for it (its class then the
  // battery's); none otherwise.
  std::optional<double> uniformity_p;
};

struct SliceEntry {
  std::string arch;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> recorded_size;
  std::optional<std::string> error;  // the reader's reason
};

struct SectionEntry {
  std::size_t index = 0;  // as the format numbers it (ELF, PE, Mach-O: from 1)
  std::string name;       // the file's bytes, not necessarily UTF-8
  std::optional<std::size_t> slice;  // fat files: index into SectionsResult::slices
  MeasuredRange range;
};

struct SectionsSummary {
  std::uint64_t section_bytes = 0;
  std::uint64_t compressed_bytes = 0;
  std::uint64_t random_bytes = 0;
};

struct SectionsResult {
  std::string path;
  BinaryFormat format = BinaryFormat::kNone;
  // The reader's reason when the file, though of a known format, cannot be
  // read whole; the sections are then those that could be listed.
  std::optional<std::string> error;
  // What a stricter reader refused in a file whose sections were listed
  // anyway (see formats/llvm_layouts.h); one line each.
  std::vector<std::string> warnings;
  std::vector<SliceEntry> slices;  // fat files
  std::vector<SectionEntry> sections;
  // Absent for kNone and when the reader could not read the file.
  std::optional<MeasuredRange> headers;
  std::optional<MeasuredRange> overlay;
  SectionsSummary summary;
};

// The layout of a file and the byte ranges that measuring it counts,
// found from its headers before any of those bytes is counted: for callers
// that count the ranges from a read of their own (a scan counts them from
// the blocks it reads anyway).
struct SectionsPlan {
  SectionsResult result;  // path, format, error and slices; no figures yet
  std::vector<LaidOutSection> sections;
  // The ranges to count, cut to the file: one per section in table order,
  // then the headers and the overlay when `whole`.
  std::vector<SectionExtent> extents;
  bool whole = false;  // the reader read the file whole
};

// Plans the measurement of `file`, of `format`, whose size was found to be
// `size`: only its headers are read (with pread, so a read of the file in
// progress is not disturbed). kNone gives an empty plan. The same failures
// as ComputeSections.
SectionsPlan PlanSections(InputFile& file, BinaryFormat format, std::uint64_t size);

// Takes a measurement as it is made, so that a file of many sections is
// printed without being held whole (about 400 bytes a section): Begin with
// the result's head (path, format, error, warnings, slices; no sections)
// and the number of sections to come, Section for each in table order,
// then End with the headers, the overlay and the summary (`sections`
// empty). A failure part-way ends the calls without End.
class SectionsSink {
 public:
  virtual ~SectionsSink() = default;
  virtual void Begin(const SectionsResult& head, std::size_t sections) = 0;
  virtual void Section(const SectionsResult& head, const SectionEntry& section) = 0;
  virtual void End(const SectionsResult& result) = 0;
};

// Hands a whole result to `sink` as a measurement would.
void Replay(const SectionsResult& result, SectionsSink& sink);

using ExtentCount = std::function<void(std::size_t extent, ByteHistogram& histogram)>;
// Gathers the uniformity battery's sums of the `bytes` bytes that the file
// holds in plan.extents[extent] into `sums` (which starts empty); false
// where they cannot be had (the range's class then stays that of its
// counts, with no uniformity p).
using ExtentSums =
    std::function<bool(std::size_t extent, std::uint64_t bytes, UniformitySums& sums)>;

// Measures the plan, with `count(i, histogram)` adding the bytes the file
// holds in plan.extents[i] to `histogram` (which starts empty), into
// `sink`. A range of high entropy is classed by the uniformity battery on
// the sums `sums` gives, where given. Consumes plan.result and the
// sections' names.
void MeasurePlan(SectionsPlan& plan, const ExtentCount& count, SectionsSink& sink,
                 const ExtentSums& sums = nullptr);

// The same, gathered into one result.
SectionsResult MeasurePlan(SectionsPlan& plan, const ExtentCount& count,
                           const ExtentSums& sums = nullptr);

// The sums for MeasurePlan of the ranges of a regular file, read again with
// pread; at most `budget` bytes read in all (past that: false). An
// ordinary file's few high-entropy sections cost one more read each; a
// crafted file whose high-entropy sections overlap many times over cannot
// make it read the file more than twice more.
ExtentSums RereadSums(InputFile& file, const std::vector<SectionExtent>& extents,
                      std::uint64_t budget);

// Measures the file that `file` reads into `sink`; each range of high
// entropy is classed by the uniformity battery, its bytes read again for it
// (RereadSums, a budget of twice the file's size). Throws Failure
// {kCannotOpen} when it cannot be opened, and the reader's failure when a
// read fails part-way. An input that is not a regular file (a pipe) is only
// tested for its format; its result carries the error "not a regular file".
void ComputeSections(InputFile& file, SectionsSink& sink);

// Opens `path` and measures it; the same failures.
void ComputeSections(const std::string& path, SectionsSink& sink);

// The same, gathered into one result.
SectionsResult ComputeSections(InputFile& file);
SectionsResult ComputeSections(const std::string& path);

}  // namespace skorvan

#endif  // SKORVAN_SECTIONS_SECTIONS_H_
