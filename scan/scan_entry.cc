// SPDX-License-Identifier: Apache-2.0
#include "scan/scan_entry.h"

#include <cstring>
#include <string>

#include "scan/scan_console.h"

namespace skorvan {
namespace {

// The most jobs -jobs accepts.
constexpr unsigned kMaxScanJobs = 1024;
constexpr std::string_view kSynopsis = "-scan [-jobs N] [-list] PATH...";

// The first argument is unused; the words are parsed here, before anything runs, and the run
// lambda keeps its own copy of the options. The Command's second callable writes nothing.
std::optional<Command> Parse(const char*, Words words) {
  const ScanOptions options = ParseScanWords(words);
  const auto run = [options](Console& console) { return ScanCommand(console, options); };
  return Command{run, [](JsonWriter&) {}};
}

}  // namespace

// Jobs get their default first, so a -jobs word overrides it. Each option is taken at most once: a
// repeated one ends the options and becomes the first PATH, so "-list -list a" gives the paths
// "-list" and "a".
ScanOptions ParseScanWords(Words words) {
  ScanOptions options;
  options.jobs = DefaultScanJobs();
  std::size_t next = 0;
  bool jobs_given = false;
  while (next < words.size()) {
    if (WordIs(words[next], "-list") && !options.list) {
      options.list = true;
      next += 1;
    } else if (WordIs(words[next], "-jobs") && !jobs_given) {
      const char* word = next + 1 < words.size() ? words[next + 1] : "";
      const std::size_t length = std::strlen(word);
      // A missing value reads as "" and fails here. At most four digits keeps strtoul from
      // overflowing; "0" and "2000" pass this check but fail the range check below.
      if (length == 0 || length > 4 || std::strspn(word, "0123456789") != length) UsageFailure();
      const unsigned long jobs = std::strtoul(word, nullptr, 10);
      if (jobs < 1 || jobs > kMaxScanJobs) UsageFailure();
      options.jobs = static_cast<unsigned>(jobs);
      jobs_given = true;
      next += 2;
    } else {
      break;
    }
  }
  // At least one PATH must follow the options: "-jobs 4" alone is a usage failure.
  if (next >= words.size()) UsageFailure();
  options.paths.assign(words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
  return options;
}

const CommandEntry& ScanEntry() {
  static const CommandEntry entry{
      Scope::kCommand, "-scan", kSynopsis,
      "one JSON line per regular file under the PATHs (digests, figures, map classes, "
      "sections), read by N jobs at once (default: the cores); -list names the files "
      "without reading them",
      // No console text: the runner writes a failure of JSON Lines as their
      // one line, {"error": {...}} (app/run.h).
      Parse, nullptr, StatusOne, Framing::kJsonLines};
  return entry;
}

}  // namespace skorvan
