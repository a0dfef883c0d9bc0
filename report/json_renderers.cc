/*
 * Writes each command's result as one JSON document through a JsonWriter: the whole-file, range
 * and graph results, the ELF file with its sections, and the error document. The per-result
 * WriteJson functions build on the shared writers for figures, class and counts, so the figure
 * members carry the same names in the same order in every document. The ELF document is spread
 * over three calls: File opens the top object and the sections array, Section adds one object per
 * section, and End closes both, so File must come first and End last or the document is left
 * unbalanced. The graph and ELF writers may throw before writing anything, leaving the writer
 * untouched.
 */
#include "report/json_renderers.h"

namespace skorvan {
namespace {

// Maps each Band to its JSON name; the empty string after the switch is reached only for a value
// outside the three enumerators.
std::string_view BandName(Band band) {
  switch (band) {
    case Band::kTop: return "top";
    case Band::kMiddle: return "middle";
    case Band::kBottom: return "bottom";
  }
  return "";
}

// Every failure kind gets a path member except a usage error and an unknown command.
bool HasPath(FailureKind kind) {
  return kind != FailureKind::kUsage && kind != FailureKind::kUnknownCommand;
}

}  // namespace

void WriteFiguresJson(JsonWriter& writer, const ByteFigures& f, bool with_sequence) {
  writer.Field("entropy", f.entropy);
  writer.Field("entropy_percent", f.entropy_percent);
  writer.Field("redundancy_percent", f.redundancy_percent);
  writer.Field("counts_mean", f.counts_mean);
  writer.Field("counts_stddev", f.counts_stddev);
  writer.Field("chi_square", f.chi_square);
  writer.Field("chi_square_p", f.chi_square_p);
  writer.Field("byte_mean", f.byte_mean);
  if (with_sequence) {
    writer.Field("serial_correlation", f.serial_correlation);
    writer.Field("monte_carlo_pi", f.monte_carlo_pi);
  }
  WriteClassJson(writer, f.data_class);
}

void WriteClassJson(JsonWriter& writer, std::optional<DataClass> data_class) {
  writer.Key("class");
  if (data_class) {
    writer.String(DataClassName(*data_class));
  } else {
    writer.Null();
  }
}

void WriteCountsJson(JsonWriter& writer, const ByteHistogram& histogram) {
  writer.Key("counts");
  writer.BeginArray();
  for (const std::uint64_t count : histogram.counts) writer.Number(count);
  writer.EndArray();
}

void WriteJson(JsonWriter& writer, const WholeFileResult& result) {
  writer.BeginObject();
  writer.BytesField("path", result.path);
  writer.Field("size", result.size);
  writer.Field("md5", result.md5);
  WriteFiguresJson(writer, result.figures, true);
  WriteCountsJson(writer, result.histogram);
  writer.EndObject();
}

void WriteJson(JsonWriter& writer, const RangeResult& result) {
  writer.BeginObject();
  writer.BytesField("path", result.path);
  writer.Field("offset", result.range.offset);
  writer.Field("length", result.range.length);
  WriteFiguresJson(writer, result.figures, true);
  WriteCountsJson(writer, result.histogram);
  writer.EndObject();
}

void WriteJson(JsonWriter& writer, const GraphResult& result) {
  // Both checks come before BeginObject, so an unsaved page throws while the writer is still empty
  // and the caller can write the error document instead.
  if (result.outcome == SaveOutcome::kNotCreated) Fail(FailureKind::kPageNotCreated, result.page_path);
  if (result.outcome == SaveOutcome::kNotWritten) Fail(FailureKind::kPageNotWritten, result.page_path);
  writer.BeginObject();
  writer.BytesField("path", result.path);
  writer.BytesField("page", result.page_path);
  writer.Field("written", true);
  writer.Field("show_values", result.show_values);
  writer.Field("colour_template", result.colour_template);
  WriteCountsJson(writer, result.histogram);
  writer.Key("bands");
  writer.BeginArray();
  // One band name per byte value, in the same order as counts, so bands[i] describes counts[i];
  // CountBand places each count against result.ranked.
  for (const std::uint64_t count : result.histogram.counts) {
    writer.String(BandName(CountBand(count, result.ranked)));
  }
  writer.EndArray();
  writer.EndObject();
}

void ElfJsonSink::File(const ElfFileResult& file) {
  if (!file.is_elf) Fail(FailureKind::kNotElf, file.path);
  writer_.BeginObject();
  writer_.BytesField("path", file.path);
  writer_.Field("format", "elf");
  writer_.Key("elf_class");
  // An elf_class of 0 is written as null, not as the number 0.
  if (file.elf_class != 0) {
    writer_.Number(file.elf_class);
  } else {
    writer_.Null();
  }
  writer_.Key("byte_order");
  // big_endian is optional: empty gives null, otherwise its value picks "big" or "little".
  if (file.big_endian) {
    writer_.String(*file.big_endian ? "big" : "little");
  } else {
    writer_.Null();
  }
  writer_.Key("sections");
  writer_.BeginArray();
}

void ElfJsonSink::Section(const ElfSectionResult& section) {
  writer_.BeginObject();
  writer_.Field("index", static_cast<std::uint64_t>(section.index));
  writer_.BytesField("name", section.name);
  writer_.Field("type", SectionTypeName(section.type));
  writer_.Field("offset", section.extent.offset);
  writer_.Field("size", section.extent.size);
  writer_.Field("bytes_in_file", section.bytes_in_file);
  // False leaves serial_correlation and monte_carlo_pi out of each section's figures.
  WriteFiguresJson(writer_, section.figures, false);
  writer_.EndObject();
}

void ElfJsonSink::End() {
  writer_.EndArray();
  writer_.EndObject();
}

void WriteErrorJson(JsonWriter& writer, const CommandFailure& failure) {
  writer.BeginObject();
  writer.Key("error");
  writer.BeginObject();
  writer.Field("code", FailureCode(failure.kind));
  writer.Field("message", FailureMessage(failure));
  // Code and message are always written; path only when HasPath accepts the kind, and BytesField
  // may add path_hex.
  if (HasPath(failure.kind)) writer.BytesField("path", failure.subject);
  writer.EndObject();
  writer.EndObject();
}

}  // namespace skorvan
