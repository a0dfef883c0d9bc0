// SPDX-License-Identifier: Apache-2.0
// The JSON members that several documents share, written through a
// JsonWriter (report/json_writer.h). Each command's own document is
// written by the renderer in its folder; docs/skorvan.schema.json
// describes them all.
//
// Conventions, shared by every document:
//   - keys in snake_case; a file or section name goes through BytesField:
//     "path" (and "path_hex" when the name is not valid UTF-8);
//   - the figures of a run of bytes (core/figures.h) are members of the
//     object they describe, under the same names in every document, with
//     "class" for the data class; an undefined figure is null;
//   - a failure is the member "error": {"code", "message"[, "path"]}: the
//     whole document {"error": ...} when the run failed before its document
//     started, else the last member of the document's top object.
#ifndef SKORVAN_REPORT_FIELDS_H_
#define SKORVAN_REPORT_FIELDS_H_

#include <optional>
#include <string_view>

#include "core/byte_histogram.h"
#include "core/data_class.h"
#include "core/failure.h"
#include "core/figures.h"
#include "report/json_writer.h"

namespace skorvan {

// The members entropy, entropy_percent, redundancy_percent, counts_mean,
// counts_stddev, chi_square, chi_square_p, byte_mean, [serial_correlation,
// monte_carlo_pi,] class. The sequence figures only with `with_sequence`.
void WriteFiguresJson(JsonWriter& writer, const ByteFigures& figures, bool with_sequence);

// "class": the data class's name, or null for no bytes.
void WriteClassJson(JsonWriter& writer, std::optional<DataClass> data_class);

// "counts": the 256 byte counts, byte value 0 first.
void WriteCountsJson(JsonWriter& writer, const ByteHistogram& histogram);

// "error": {"code", "message", "path"[, "path_hex"]}; "path" where the
// failure's subject is a file.
void WriteErrorMember(JsonWriter& writer, const Failure& failure);

// "error": {"code", "message"} with the code and message given: for a
// scan record's error, which names its failure with finer codes
// (scan/scan_error.h) and has its path in the record.
void WriteErrorMember(JsonWriter& writer, std::string_view code, std::string_view message);

}  // namespace skorvan

#endif  // SKORVAN_REPORT_FIELDS_H_
