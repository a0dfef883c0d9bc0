// SPDX-License-Identifier: Apache-2.0
#include "app/help.h"

#include "app/banner.h"
#include "app/table.h"
#include "app/version.h"

namespace skorvan {
namespace {

// -h: the fixed help screen and the separator, status 1; in JSON the usage
// error.
std::optional<Command> ParseHelp(const char*, Words rest) {
  // -h takes no further words; "-h x" returns nullopt, which SelectCommand turns into usage.
  if (!rest.empty()) return std::nullopt;
  return Command{[](Console& console) {
                   PrintHelp(console);
                   console.PrintSeparator();
                   return 1;
                 },
                 [](JsonWriter&) { UsageFailure(); }};
}

// Lines of at most `width` characters after `indent`, words kept whole.
void PrintWrapped(Console& console, std::string_view text, std::string_view indent,
                  std::size_t width) {
  std::string line;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // Lines fill greedily, and a word moves to a new line only when the current one is non-empty,
    // so a word longer than width stands alone rather than being split. For example, at width 10,
    // "aaa bbbb cc" becomes "aaa bbbb" (8 characters) and then "cc", because adding it would make
    // 11.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      console.Line(std::string(indent) + line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    // A missing space means the last word has been taken, so the loop ends.
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  if (!line.empty()) console.Line(std::string(indent) + line);
}

}  // namespace

const CommandEntry& HelpEntry() {
  // The entry is built once on first call; PrintFullHelp relies on its address being the same in
  // every call.
  static const CommandEntry entry{Scope::kCommand, "-h", "-h", "the short help screen (status 1)", ParseHelp,
                                PrintInputFailure, StatusOne};
  return entry;
}

void PrintFullHelp(Console& console) {
  // One usage line a command (help2man makes the man page's synopsis of
  // them); -json goes before every command but -h.
  const char* lead = "Usage: ";
  for (const CommandEntry* entry : CommandTable()) {
    // Entries are compared by address, so only the -h entry is listed without "[-json]".
    const char* json = entry == &HelpEntry() ? "" : "[-json] ";
    console.Line(std::string(lead) + "skorvan " + json + std::string(entry->synopsis));
    lead = "  or:  ";
  }
  console.Line("  or:  skorvan --help | --version");
  PrintWrapped(console,
               "Measure how random the bytes of a file are and say what they are: entropy, "
               "redundancy, chi-square and more for a whole file (-f) or a byte range "
               "(-range), a page of its byte counts (-graph), a map of its constant, plain, "
               "compressed and random regions (-map), the compressed streams inside it, each "
               "decoded and verified (-streams), the sections of an ELF file (-elf) or of "
               "any executable with their classes of data (-sections), a parallel scan of "
               "whole trees as JSON Lines (-scan), and one page to explore all of it in a "
               "browser (-report).",
               "", 79);
  console.Line("");
  console.Line("Commands:");
  for (const CommandEntry* entry : CommandTable()) {
    console.Line("  " + std::string(entry->synopsis));
    // Summaries wrap at 72 characters after a six-space indent, so each line fits in 78 columns.
    PrintWrapped(console, entry->summary, "      ", 72);
  }
  console.Line("");
  console.Line("Options:");
  console.Line("  -json");
  PrintWrapped(console,
               "before a command: print one JSON document instead of the console report "
               "(-scan prints JSON Lines either way), with the same exit status",
               "      ", 72);
  console.Line("  --help");
  console.Line("      print this help and exit");
  console.Line("  --version");
  console.Line("      print the version and exit");
  console.Line("");
  console.Line("Exit status:");
  console.Line("  0   the command ran (also: a single unrecognised word, -elf on a file that");
  console.Line("      is not ELF, a graph page that could not be written)");
  console.Line("  1   wrong words (the usage line), -h, an input that cannot be opened or");
  console.Line("      read, an invalid range, a map page that could not be written, output");
  console.Line("      that cannot be written, too little memory; -scan: any record is an error");
  console.Line("  130, 143  stopped by SIGINT or SIGTERM: -scan with whole lines only; a -json");
  console.Line("      run with its document closed by the error \"interrupted\"");
}

void PrintVersion(Console& console) { console.Line(std::string("skorvan ") + kVersion); }

}  // namespace skorvan
