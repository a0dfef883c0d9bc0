// SPDX-License-Identifier: Apache-2.0
#include "app/table.h"

#include <algorithm>

#include "elf/elf_entry.h"
#include "sections/sections_entry.h"
#include "graph/graph_entry.h"
#include "map/map_entry.h"
#include "page/page_entry.h"
#include "range/range_entry.h"
#include "scan/scan_entry.h"
#include "streams/streams_entry.h"
#include "whole/whole_entry.h"

namespace skorvan {

std::span<const CommandEntry* const> CommandTable() {
  // Entries are listed in the order of the --help screen and searched by Find in that order, so
  // the first entry matching a scope and word wins.
  static const CommandEntry* const kTable[] = {
      &WholeFileEntry(), &RangeEntry(),    &GraphEntry(), &MapEntry(), &ReportEntry(), &StreamsEntry(),
      &ElfEntry(),       &SectionsEntry(), &ScanEntry(),  &HelpEntry(),
  };
  return kTable;
}

namespace {

const CommandEntry* Find(Scope scope, const char* word) {
  const std::span<const CommandEntry* const> table = CommandTable();
  const auto found = std::find_if(table.begin(), table.end(), [&](const CommandEntry* entry) {
    // An entry matches only when both its scope and its word agree, so the same word can name one
    // file command and one top-level command.
    return entry->scope == scope && WordIs(word, entry->word);
  });
  return found == table.end() ? nullptr : *found;
}

// Runs the entry's parser on its own words.
Selection Parse(const CommandEntry& entry, const char* file, Words rest) {
  try {
    // A parser returns nullopt for words it does not accept, or throws a Failure for words it does
    // accept but finds wrong. The first case yields an empty Selection; the second keeps both the
    // entry and the failure.
    if (std::optional<Command> command = entry.parse(file, rest)) {
      return {&entry, std::move(command), std::nullopt};
    }
  } catch (const Failure& failure) {
    return {&entry, std::nullopt, failure};
  }
  // An empty Selection has no entry, and SelectCommand then sets the usage failure.
  return {};
}

}  // namespace

Selection SelectCommand(Words words) {
  Selection selection;
  if (words.size() >= 2 && WordIs(words[1], "-f")) {
    // -f FILE alone is the file's own command; -f FILE WORD ... the command
    // that WORD names; a lone -f none.
    const CommandEntry* entry = words.size() == 3   ? Find(Scope::kFile, "")
                               : words.size() >= 4 ? Find(Scope::kFile, words[3])
                                                   : nullptr;
    // With four or more words, an empty fourth word would match the entry whose word is empty,
    // that is, the whole-file command; this check refuses it, so `-f FILE ""` is usage.
    if (entry != nullptr && (words.size() == 3 || !entry->word.empty())) {
      // Taking the minimum keeps the subspan inside the words: with "-f FILE" alone, size is 3 and
      // the rest starts at 3, which is empty.
      selection = Parse(*entry, words[2], words.subspan(std::min<std::size_t>(4, words.size())));
    }
  } else if (words.size() >= 2) {
    if (const CommandEntry* entry = Find(Scope::kCommand, words[1])) {
      selection = Parse(*entry, nullptr, words.subspan(2));
    }
  }
  if (selection.entry == nullptr) {
    // A lone "-f" is usage rather than an unknown word; any other single unmatched word is an
    // unknown command.
    const bool lone_unknown = words.size() == 2 && !WordIs(words[1], "-f");
    selection.failure = lone_unknown ? Failure{FailureKind::kUnknownCommand, words[1], 0, {}}
                                     : Failure{FailureKind::kUsage, {}, 0, {}};
  }
  return selection;
}

}  // namespace skorvan
