// SPDX-License-Identifier: Apache-2.0
#include "app/table.h"

#include "elf/elf_entry.h"
#include "formats/sections_entry.h"
#include "graph/graph_entry.h"
#include "map/map_entry.h"
#include "range/range_entry.h"
#include "scan/scan_entry.h"
#include "streams/streams_entry.h"
#include "whole/whole_entry.h"

namespace skorvan {

std::span<const CommandSpec* const> CommandTable() {
  static const CommandSpec* const kTable[] = {
      &WholeFileSpec(), &RangeSpec(), &GraphSpec(), &MapSpec(), &StreamsSpec(),
      &ElfSpec(),       &SectionsSpec(), &ScanSpec(), &HelpSpec(),
  };
  return kTable;
}

}  // namespace skorvan
