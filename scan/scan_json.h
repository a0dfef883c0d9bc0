// SPDX-License-Identifier: Apache-2.0
// The scan as JSON Lines: a record, and a line of -list, each one line of
// JSON. A record:
//
//   {"path":"dir/a.bin","size":4096,"md5":"...","sha256":"...",
//    "entropy":7.95,"chi_square":241.3,"chi_square_p":0.71,"byte_mean":127.4,
//    "serial_correlation":0.002,"monte_carlo_pi":3.139,"class":"random",
//    "summary":{"constant":0,"low":0,"medium":0,"compressed":0,"random":4096}}
//   {"path":"dir/locked","error":{"code":"permission_denied",
//    "message":"Permission denied"}}
//
// A hard link to a file recorded earlier has `same_as` after `path`, naming
// the first, and that record's figures (or error).
//
// `path` and `same_as` are written as JsonWriter::BytesField writes names:
// a path that is not valid UTF-8 gets `path` with U+FFFD for each bad byte
// and `path_hex` with its bytes (`same_as_hex` likewise). Undefined figures
// are null. The line ends with "\n".
#ifndef SKORVAN_SCAN_SCAN_JSON_H_
#define SKORVAN_SCAN_SCAN_JSON_H_

#include <optional>
#include <string>

#include "scan/file_analysis.h"

namespace skorvan {

std::string ScanRecordLine(const ScanRecord& record);

// A line of -scan -list for a file the scan would read: {"path":P} (with
// path_hex as in a record), or {"path":P,"same_as":Q} for another name of
// a file named before, and a line end.
std::string ScanListLine(const std::string& path, const std::optional<std::string>& same_as);

}  // namespace skorvan

#endif  // SKORVAN_SCAN_SCAN_JSON_H_
