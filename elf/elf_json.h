// SPDX-License-Identifier: Apache-2.0
// The -elf command's JSON renderer:
//   {path, format, elf_class, byte_order, sections: [{index, name, type,
//    offset, size, bytes_in_file, <figures without the sequence ones>}]},
// streamed: each section is written as MeasureElf hands it over, so a file
// of a million sections takes no more memory than one. A file that fails
// the ELF test throws Failure{kNotElf} before anything is written.
#ifndef SKORVAN_ELF_ELF_JSON_H_
#define SKORVAN_ELF_ELF_JSON_H_

#include "elf/elf.h"
#include "report/json_writer.h"

namespace skorvan {

class ElfJsonSink : public ElfSink {
 public:
  explicit ElfJsonSink(JsonWriter& writer) : writer_(writer) {}
  void File(const ElfFileResult& file) override;
  void Section(const ElfSectionResult& section) override;
  void End() override;

 private:
  JsonWriter& writer_;
};

}  // namespace skorvan

#endif  // SKORVAN_ELF_ELF_JSON_H_
