#include "app/dispatch.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "app/banner.h"
#include "elf/elf_command.h"
#include "graph/graph_command.h"
#include "io/failure.h"
#include "io/file_source.h"
#include "commands/reports.h"
#include "scan/scan_command.h"

namespace skorvan {
namespace {

bool Is(const char* word, const char* expected) { return std::strcmp(word, expected) == 0; }

// The most jobs -jobs accepts.
constexpr unsigned kMaxScanJobs = 1024;

// -scan [-jobs N] PATH...: its words from argv[2] on. The scan writes JSON
// only, so a bad command line is a JSON error line too.
int DispatchScan(int argc, const char* const* argv, Console& console) {
  ScanOptions options;
  options.jobs = DefaultScanJobs();
  int next = 2;
  bool valid = true;
  if (next < argc && Is(argv[next], "-jobs")) {
    const char* word = next + 1 < argc ? argv[next + 1] : "";
    unsigned long jobs = 0;
    valid = *word != '\0' && std::strlen(word) <= 4 &&
            std::strspn(word, "0123456789") == std::strlen(word);
    if (valid) jobs = std::strtoul(word, nullptr, 10);
    valid = valid && jobs >= 1 && jobs <= kMaxScanJobs;
    options.jobs = static_cast<unsigned>(jobs);
    next += 2;
  }
  if (!valid || next >= argc) {
    console.Line(ScanUsageLine());
    return 1;
  }
  options.paths.assign(argv + next, argv + argc);
  return ScanCommand(console, options);
}

int PrintUsage(Console& console, const char* program) {
  console.Line(std::string("     - Usage: ") + program + " -h for more information.");
  console.PrintSeparator();
  return 1;
}

int PrintFailure(Console& console, const CommandFailure& failure) {
  switch (failure.kind) {
    case FailureKind::kInputUnreadable:
      console.ErrorLine("      - File " + failure.subject + " could not be opened.");
      console.PrintSeparator();
      break;
    case FailureKind::kElfInputUnreadable:
      console.ErrorLine("File " + failure.subject + " could not be opened.");
      break;
    case FailureKind::kInvalidRange:
      console.Line("");
      console.Line("\t\t\t\tInvalid Range.");
      console.PrintSeparator();
      break;
  }
  return 1;
}

int Dispatch(int argc, const char* const* argv, Console& console) {
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "skorvan";
  if (argc <= 1) return PrintUsage(console, program);
  if (argc == 2) {
    if (Is(argv[1], "-f")) return PrintUsage(console, program);
    if (Is(argv[1], "-h")) {
      PrintHelp(console);
      console.PrintSeparator();
      return 1;
    }
    return 0;
  }
  const std::string path = argv[2];
  if (Is(argv[1], "-f")) {
    if (argc == 3) {
      WholeFileReport(console, path);
      return 0;
    }
    if (argc == 6 && Is(argv[3], "-range")) {
      RangeReport(console, path, std::strtod(argv[4], nullptr), std::strtod(argv[5], nullptr));
      return 0;
    }
    if (argc == 6 && Is(argv[3], "-graph")) {
      const std::optional<int> show = ParseIntWord(argv[4]);
      const std::optional<int> colour = ParseIntWord(argv[5]);
      if (show && (*show == 0 || *show == 1) && colour && *colour >= 1 && *colour <= 7) {
        GraphCommand(console, path, *show == 1, *colour);
        return 0;
      }
    }
  } else if (Is(argv[1], "-elf") && argc == 3) {
    ElfCommand(console, path);
    return 0;
  }
  return PrintUsage(console, program);
}

}  // namespace

std::optional<int> ParseIntWord(const char* word) {
  errno = 0;
  const long value = std::strtol(word, nullptr, 10);
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// Runs `body`; a failure of the system (output that cannot be written, too
// little memory, another resource) becomes one line on standard error and
// status 1.
template <typename Body>
int RunGuarded(Console& console, const Body& body) {
  try {
    return body();
  } catch (const OutputFailure& failure) {
    console.ErrorLine(std::string("write error: ") + std::strerror(failure.error));
  } catch (const std::bad_alloc&) {
    console.ErrorLine(std::string("memory error: ") + std::strerror(ENOMEM));
  } catch (const std::system_error& error) {
    console.ErrorLine(std::string("error: ") + error.code().message());
  } catch (const std::exception& error) {
    console.ErrorLine(std::string("error: ") + error.what());
  }
  return 1;
}

int Run(int argc, const char* const* argv, Console& console) {
  // The scan's output is JSON Lines alone: no banner before it. It checks
  // its own writes, from every job, and stops the walk when one fails.
  if (argc >= 2 && Is(argv[1], "-scan")) {
    return RunGuarded(console, [&] { return DispatchScan(argc, argv, console); });
  }
  // Reads stop as soon as standard output has lost its reader.
  struct WatchOutput {
    explicit WatchOutput(Console& c) { SetBetweenBlocks([&c] { c.CheckOutputOpen(); }); }
    ~WatchOutput() { SetBetweenBlocks({}); }
  } watch(console);
  return RunGuarded(console, [&] {
    PrintBanner(console);
    try {
      return Dispatch(argc, argv, console);
    } catch (const CommandFailure& failure) {
      return PrintFailure(console, failure);
    }
  });
}

}  // namespace skorvan
