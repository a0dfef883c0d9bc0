// SPDX-License-Identifier: Apache-2.0
// The figures of one file of a scan, from one read of its bytes.
//
// Every block that InputFile delivers is handed, once and in file order, to
// each consumer of the analysis: the whole-file accumulator (the MD5 rounds,
// which count the bytes and gather the serial correlation and Monte Carlo
// sums as they go), SHA-256, the entropy map at its default block size
// (whose bytes per class show a packed region in any file) and, for ELF,
// PE and Mach-O files, the section ranges (scan/section_ranges.h), and the
// codec stream finder (streams/stream_finder.h). The record's figures all come from that one
// pass, so a file is read exactly once however many figures it gets.
#ifndef SKORVAN_SCAN_FILE_ANALYSIS_H_
#define SKORVAN_SCAN_FILE_ANALYSIS_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/figures.h"
#include "sections/sections.h"
#include "map/entropy_map.h"
#include "scan/scan_error.h"
#include "containers/container.h"
#include "streams/stream_finder.h"

namespace skorvan {

// What a scan reports for one file: the figures, or why there are none.
struct ScanRecord {
  std::string path;
  // Another name of the same file, met first (a hard link): the figures
  // are that name's, read once for both.
  std::optional<std::string> same_as;
  std::optional<Failure> error;  // set: nothing below is meaningful

  std::uint64_t size = 0;
  std::string md5;     // 32 lowercase hex digits
  std::string sha256;  // 64 lowercase hex digits
  // Figures of the whole file's bytes, as -json -f gives them; nullopt
  // where undefined (an empty file has none of them).
  ByteFigures figures;
  // The uniformity battery's family-wise p value of the whole file (null
  // below high entropy); figures.data_class is its verdict.
  std::optional<double> uniformity_p;
  // The entropy map's bytes per class, at the default block size.
  MapSummary map_summary;
  // Format and sections as -sections finds them; format kNone for a file
  // of no executable format.
  SectionsResult sections;
  // The codec streams' and containers' totals, as -streams gives them.
  StreamSummary streams;
  ContainerSummary containers;
};

// Thrown by AnalyzeFile when `stop` was set while it read: no record.
struct ScanStopped {};

// Reads the regular file at `path` once (never through a symbolic link,
// never a FIFO or device; a path of any length) and fills its record. A
// file that cannot be opened or read gives a record with `error` set;
// nothing is thrown for it. When `stop` is given and becomes true the read
// ends at the next block with ScanStopped.
ScanRecord AnalyzeFile(const std::string& path, const std::atomic<bool>* stop = nullptr);

// Bytes read so far by AnalyzeFile in this process, for a progress line;
// counted as they are read, so a long file shows its progress too.
std::uint64_t ScanBytesRead();

}  // namespace skorvan

#endif  // SKORVAN_SCAN_FILE_ANALYSIS_H_
