// SPDX-License-Identifier: Apache-2.0
// -sections as JSON: the result of ComputeSections as one object.
//
//   {"path": ..., "format": "elf" | "pe" | "macho" | "macho-fat" | null,
//    "error": reason | null,
//    "slices": [{"index", "arch", "offset", "size", "recorded_size"?, "error"?}]  (fat files),
//    "sections": [{"index", "name", "offset", "size", "recorded_size"?,
//                  "entropy", "redundancy", "stddev", "chi_square_p", "class",
//                  "slice"?, "slice_index"?}],
//    "headers": {range} | null, "overlay": {range} | null,
//    "summary": {"section_bytes", "compressed_bytes", "random_bytes"}}
//
// Names and the path go through BytesField: not-UTF-8 bytes are kept in
// "name_hex" / "path_hex". recorded_size appears for cut ranges only;
// chi_square_p and class are null for empty ranges.
#ifndef SKORVAN_SECTIONS_SECTIONS_JSON_H_
#define SKORVAN_SECTIONS_SECTIONS_JSON_H_

#include <string>

#include "sections/sections.h"
#include "report/json_writer.h"

namespace skorvan {

// Writes the object (not Finish: the caller owns the document).
void WriteSectionsJson(JsonWriter& json, const SectionsResult& result);

// Measures the file at `path` (ComputeSections) into the object as each
// section is measured; the same failures. A failure part-way leaves the
// object open: the caller closes the document (JsonWriter::CloseToTop).
void WriteSectionsJson(JsonWriter& json, const std::string& path);

// Writes the "sections" member alone, as the object above holds it.
void WriteSectionsArray(JsonWriter& json, const SectionsResult& result);

}  // namespace skorvan

#endif  // SKORVAN_SECTIONS_SECTIONS_JSON_H_
