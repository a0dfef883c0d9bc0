// SPDX-License-Identifier: Apache-2.0
#include "elf/elf_json.h"

#include "core/failure.h"
#include "report/fields.h"

namespace skorvan {

void ElfJsonSink::File(const ElfFileResult& file) {
  // Fail throws kNotElf before any output, so a non-ELF file leaves the writer untouched.
  if (!file.is_elf) Fail(FailureKind::kNotElf, file.path);
  writer_.BeginObject();
  writer_.BytesField("path", file.path);
  writer_.Field("format", "elf");
  writer_.Key("elf_class");
  // elf_class is 0 when the headers could not be read as ELF, and is then written as null.
  if (file.elf_class != 0) {
    writer_.Number(file.elf_class);
  } else {
    writer_.Null();
  }
  writer_.Key("byte_order");
  // An empty big_endian means the same; a present value, even false, names a byte order.
  if (file.big_endian) {
    writer_.String(*file.big_endian ? "big" : "little");
  } else {
    writer_.Null();
  }
  writer_.Key("sections");
  // The array stays open: Section adds one object per section, and End closes it and the file
  // object.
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
  WriteFiguresJson(writer_, section.figures, false);
  writer_.EndObject();
}

void ElfJsonSink::End() {
  writer_.EndArray();
  writer_.EndObject();
}

}  // namespace skorvan
