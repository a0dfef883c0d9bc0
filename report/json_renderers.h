// The JSON renderers: each writes one result value of a command as one JSON
// document through a JsonWriter (report/json_writer.h). The console
// renderers of the same values live beside the commands that own their
// layout (commands/, graph/, elf/); docs/skorvan.schema.json describes every
// document written here.
//
// Conventions, shared by every document:
//   - keys in snake_case; a file or section name goes through BytesField:
//     "path" (and "path_hex" when the name is not valid UTF-8);
//   - the figures of a run of bytes (core/figures.h) are members of the
//     object they describe, under their own names, with "class" for the
//     data class; an undefined figure is null;
//   - a failure is the document {"error": {"code", "message"[, "path"]}}
//     (WriteErrorJson), whatever the command.
// Renderers that find the run's result to be a failure (a file that is not
// ELF, a page that was not saved) throw CommandFailure before writing
// anything, and the entry point writes the error document instead.
#ifndef SKORVAN_REPORT_JSON_RENDERERS_H_
#define SKORVAN_REPORT_JSON_RENDERERS_H_

#include "commands/reports.h"
#include "core/figures.h"
#include "elf/elf_command.h"
#include "graph/graph_command.h"
#include "io/failure.h"
#include "report/json_writer.h"

namespace skorvan {

// The members entropy ... monte_carlo_pi and class. The sequence figures
// are written only with `with_sequence`.
void WriteFiguresJson(JsonWriter& writer, const ByteFigures& figures, bool with_sequence);

// "class": the data class's name, or null for no bytes.
void WriteClassJson(JsonWriter& writer, std::optional<DataClass> data_class);

// "counts": the 256 byte counts, byte value 0 first.
void WriteCountsJson(JsonWriter& writer, const ByteHistogram& histogram);

// {path, size, md5, <figures>, counts}
void WriteJson(JsonWriter& writer, const WholeFileResult& result);

// {path, offset, length, <figures>, counts}
void WriteJson(JsonWriter& writer, const RangeResult& result);

// {path, page, written, show_values, colour_template, counts, bands}; a
// page that was not saved throws kPageNotCreated / kPageNotWritten.
void WriteJson(JsonWriter& writer, const GraphResult& result);

// {path, format, elf_class, byte_order, sections: [{index, name, type,
// offset, size, bytes_in_file, <figures without the sequence ones>}]},
// streamed: each section is written as MeasureElf hands it over. A file
// that fails the ELF test throws kNotElf.
class ElfJsonSink : public ElfSink {
 public:
  explicit ElfJsonSink(JsonWriter& writer) : writer_(writer) {}
  void File(const ElfFileResult& file) override;
  void Section(const ElfSectionResult& section) override;
  void End() override;

 private:
  JsonWriter& writer_;
};

// {"error": {"code", "message", "path"[, "path_hex"]}}; "path" where the
// failure has a file.
void WriteErrorJson(JsonWriter& writer, const CommandFailure& failure);

}  // namespace skorvan

#endif  // SKORVAN_REPORT_JSON_RENDERERS_H_
