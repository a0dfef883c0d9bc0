// SPDX-License-Identifier: Apache-2.0
#include "report/fields.h"

namespace skorvan {

// Each figure is written from its optional, so an undefined one comes out null; class always comes
// last, after the sequence members when they are present.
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
  // The key is written even with no class, followed by null, so every figure set has the member.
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
  // One number per entry of histogram.counts, in index order, so an entry's position in the array
  // is its byte value.
  for (const std::uint64_t count : histogram.counts) writer.Number(count);
  writer.EndArray();
}

namespace {

// Opens the error object and leaves it open, so each caller can add members such as path before
// closing it with EndObject.
void BeginError(JsonWriter& writer, std::string_view code, std::string_view message) {
  writer.Key("error");
  writer.BeginObject();
  writer.Field("code", code);
  writer.Field("message", message);
}

}  // namespace

void WriteErrorMember(JsonWriter& writer, const Failure& failure) {
  BeginError(writer, FailureCode(failure.kind), FailureMessage(failure));
  // Only for kinds that FailureHasPath accepts; BytesField may add path_hex beside path.
  if (FailureHasPath(failure.kind)) writer.BytesField("path", failure.subject);
  writer.EndObject();
}

void WriteErrorMember(JsonWriter& writer, std::string_view code, std::string_view message) {
  BeginError(writer, code, message);
  writer.EndObject();
}

}  // namespace skorvan
