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
#include "formats/sections_console.h"
#include "graph/graph_command.h"
#include "io/failure.h"
#include "io/file_source.h"
#include "commands/reports.h"

namespace skorvan {
namespace {

bool Is(const char* word, const char* expected) { return std::strcmp(word, expected) == 0; }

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
  } else if (Is(argv[1], "-sections") && argc == 3) {
    SectionsCommand(console, path);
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

int Run(int argc, const char* const* argv, Console& console) {
  // Reads stop as soon as standard output has lost its reader.
  struct WatchOutput {
    explicit WatchOutput(Console& c) { SetBetweenBlocks([&c] { c.CheckOutputOpen(); }); }
    ~WatchOutput() { SetBetweenBlocks({}); }
  } watch(console);
  try {
    PrintBanner(console);
    try {
      return Dispatch(argc, argv, console);
    } catch (const CommandFailure& failure) {
      return PrintFailure(console, failure);
    }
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

}  // namespace skorvan
