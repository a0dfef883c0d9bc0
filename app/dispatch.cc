/*
 * Turns the command line into a Command that carries two forms of the same work, one printing
 * console text and one writing a JSON document, and runs the form that a leading -json selects.
 * Run removes that word, sends -scan straight to DispatchScan, installs a between-blocks check
 * that standard output still has a reader, and runs RunJson or RunConsole inside RunGuarded.
 * ParseCommand maps the words to a factory that builds both forms, or to Failing, whose forms both
 * throw CommandFailure. Each form measures its file only when it runs, and a thrown failure
 * becomes either console text (PrintFailure) or the JSON error document. System failures are
 * caught one level higher, in RunGuarded.
 */
#include "app/dispatch.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "app/banner.h"
#include "commands/reports.h"
#include "elf/elf_command.h"
#include "formats/sections.h"
#include "formats/sections_console.h"
#include "formats/sections_json.h"
#include "graph/graph_command.h"
#include "io/failure.h"
#include "io/file_source.h"
#include "map/map_command.h"
#include "report/json_renderers.h"
#include "scan/scan_command.h"
#include "streams/streams_command.h"

namespace skorvan {
namespace {

// This is an exact, case-sensitive comparison, so "-F" or "-f=" does not match "-f".
bool Is(const char* word, const char* expected) { return std::strcmp(word, expected) == 0; }

// The most jobs -jobs accepts.
constexpr unsigned kMaxScanJobs = 1024;

// -scan [-jobs N] PATH...: its words from argv[2] on. The scan writes JSON
// only, so a bad command line is a JSON error line too.
int DispatchScan(int argc, const char* const* argv, Console& console) {
  ScanOptions options;
  // The default applies when no -jobs word is given; a valid -jobs count replaces it below.
  options.jobs = DefaultScanJobs();
  int next = 2;
  bool valid = true;
  if (next < argc && Is(argv[next], "-jobs")) {
    // With -jobs as the last word there is no count, and the empty word makes valid false in the
    // check below.
    const char* word = next + 1 < argc ? argv[next + 1] : "";
    unsigned long jobs = 0;
    // Only 1 to 4 plain decimal digits pass, so strtoul cannot overflow here and signs, spaces and
    // "0x" are refused. For example, "0016" reads as 16, "10000" fails on length, and "2000"
    // passes this test but fails the 1024 bound below.
    valid = *word != '\0' && std::strlen(word) <= 4 &&
            std::strspn(word, "0123456789") == std::strlen(word);
    if (valid) jobs = std::strtoul(word, nullptr, 10);
    valid = valid && jobs >= 1 && jobs <= kMaxScanJobs;
    // The cast also runs for an invalid count, but options is read only after valid has been
    // checked below.
    options.jobs = static_cast<unsigned>(jobs);
    // This skips both -jobs and its count, so the paths begin after them.
    next += 2;
  }
  // A bad -jobs and an empty path list give the same usage line; without -jobs, an argc of 2 means
  // there are no paths.
  if (!valid || next >= argc) {
    console.Line(ScanUsageLine());
    return 1;
  }
  // Every remaining word is taken as a path, including words that begin with '-'; for example,
  // "-scan -jobs 4 a -x" scans "a" and "-x".
  options.paths.assign(argv + next, argv + argc);
  return ScanCommand(console, options);
}

// The words after "-f FILE -map": [BLOCK] [-page PAGE].
std::optional<MapRequest> ParseMapWords(const std::string& path, int count,
                                        const char* const* words) {
  // block_size and page_path stay nullopt when their words are absent, so an empty word list is a
  // valid request.
  MapRequest request{path, std::nullopt, std::nullopt};
  int at = 0;
  // The first word is read as BLOCK unless it is -page; for example, "-page out.html" has no
  // BLOCK.
  if (at < count && !Is(words[at], "-page")) {
    request.block_size = ParseMapBlockSize(words[at]);
    // A BLOCK that ParseMapBlockSize refuses fails the whole request, and ParseCommand then
    // returns usage before any file is opened.
    if (!request.block_size) return std::nullopt;
    ++at;
  }
  // -page must be followed by exactly one word and must end the list; "-page a b" leaves a word
  // over, and the check below refuses it.
  if (at + 2 == count && Is(words[at], "-page")) {
    request.page_path = words[at + 1];
    at += 2;
  }
  // Any leftover word, such as a second BLOCK, makes the request invalid.
  if (at != count) return std::nullopt;
  return request;
}

// The usage line names the program as it was invoked (argv[0]) and always returns status 1.
int PrintUsage(Console& console, const std::string& program) {
  console.Line("     - Usage: " + program + " -h for more information.");
  console.PrintSeparator();
  return 1;
}

// The console text of a failure; returns its status.
int PrintFailure(Console& console, const CommandFailure& failure) {
  switch (failure.kind) {
    case FailureKind::kUsage:
      return PrintUsage(console, failure.subject);
    // An unknown word prints nothing beyond the banner, which RunConsole has already printed; only
    // its status is returned.
    case FailureKind::kUnknownCommand:
      break;
    case FailureKind::kInputUnreadable:
    // An input that cannot be opened and one that fails while being read produce the same text.
    case FailureKind::kInputReadError:
      console.ErrorLine("      - File " + failure.subject + " could not be opened.");
      console.PrintSeparator();
      break;
    case FailureKind::kElfInputUnreadable:
      // The ELF form has no indent and no separator, unlike the other input failures.
      console.ErrorLine("File " + failure.subject + " could not be opened.");
      break;
    case FailureKind::kInvalidRange:
      console.Line("");
      console.Line("\t\t\t\tInvalid Range.");
      console.PrintSeparator();
      break;
    case FailureKind::kNotElf:
      console.Line("      - " + failure.subject + " is not an ELF file.");
      console.PrintSeparator();
      break;
    case FailureKind::kPageNotCreated:
      PrintSaveOutcome(console, failure.subject, SaveOutcome::kNotCreated);
      break;
    case FailureKind::kPageNotWritten:
      PrintSaveOutcome(console, failure.subject, SaveOutcome::kNotWritten);
      break;
  }
  // Every kind except usage returns FailureStatus; usage returns the 1 from PrintUsage.
  return FailureStatus(failure.kind);
}

// A command that is a failure in both forms.
Command Failing(FailureKind kind, std::string subject) {
  // The failure is captured by copy in each lambda, so the Command owns it. Both forms throw the
  // same kind and subject, so a console run and a JSON run report it alike.
  const CommandFailure failure{kind, std::move(subject)};
  return {[failure](Console&) -> int { throw failure; },
          [failure](JsonWriter&) { throw failure; }};
}

Command Help(const std::string& program) {
  // The console form prints help and returns 1. The JSON form has no help document and throws
  // usage, so "-json -h" gives the usage error document.
  return {[](Console& console) {
            PrintHelp(console);
            console.PrintSeparator();
            return 1;
          },
          [program](JsonWriter&) { Fail(FailureKind::kUsage, program); }};
}

Command WholeFile(std::string path) {
  // The console form skips the sequence figures and the JSON form takes them, from the same
  // MeasureWholeFile call.
  return {[path](Console& console) {
            PrintWholeFile(console, MeasureWholeFile(path, SequenceFigures::kSkip));
            return 0;
          },
          [path](JsonWriter& writer) {
            WriteJson(writer, MeasureWholeFile(path, SequenceFigures::kTake));
          }};
}

Command Range(std::string path, double start, double end) {
  // path, start and end are captured by copy, so the Command stays valid after ParseCommand
  // returns.
  return {[=](Console& console) {
            PrintRange(console, MeasureRange(path, start, end, SequenceFigures::kSkip));
            return 0;
          },
          [=](JsonWriter& writer) {
            WriteJson(writer, MeasureRange(path, start, end, SequenceFigures::kTake));
          }};
}

Command Graph(std::string path, bool show_values, int colour_template) {
  return {[=](Console& console) {
            PrintGraph(console, MakeGraph(path, show_values, colour_template));
            return 0;
          },
          [=](JsonWriter& writer) { WriteJson(writer, MakeGraph(path, show_values, colour_template)); }};
}

Command Elf(std::string path) {
  return {[path](Console& console) {
            ElfCommand(console, path);
            return 0;
          },
          [path](JsonWriter& writer) {
            // The JSON form streams each ELF section into the writer through the sink, while the
            // console form leaves all printing to ElfCommand.
            ElfJsonSink sink(writer);
            MeasureElf(path, sink);
          }};
}

Command Map(MapRequest request) {
  // Map and Streams return their command's own status, whereas the other console forms always
  // return 0.
  return {[request](Console& console) { return MapCommand(console, request); },
          [request](JsonWriter& writer) { MapJsonCommand(writer, request); }};
}

Command Sections(std::string path) {
  return {[path](Console& console) {
            SectionsCommand(console, path);
            return 0;
          },
          [path](JsonWriter& writer) { WriteSectionsJson(writer, ComputeSections(path)); }};
}

Command Streams(std::string path) {
  return {[path](Console& console) { return StreamsCommand(console, path); },
          [path](JsonWriter& writer) { StreamsJsonCommand(writer, path); }};
}

// Writes the command's document, or the error document of its failure.
int RunJson(const Command& command, Console& console) {
  // Both writers below share this sink, so the error document goes to the same output as the
  // partial one.
  const JsonWriter::Sink out = [&console](std::string_view text) { console.Raw(text); };
  try {
    // A failure found part-way drops what this writer holds unwritten.
    JsonWriter writer(out);
    command.json(writer);
    writer.Finish();
    return 0;
  } catch (const CommandFailure& failure) {
    // A fresh writer begins the error document at its top level, independent of the state the
    // failed writer was in.
    JsonWriter writer(out);
    WriteErrorJson(writer, failure);
    writer.Finish();
    return FailureStatus(failure.kind);
  }
}

int RunConsole(const Command& command, Console& console) {
  // The banner comes before the command runs, so failure text always follows it.
  PrintBanner(console);
  try {
    return command.console(console);
  } catch (const CommandFailure& failure) {
    return PrintFailure(console, failure);
  }
}

}  // namespace

Command ParseCommand(int argc, const char* const* argv) {
  // Falls back to "skorvan" when argv[0] is missing, so the usage line always names a program.
  const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "skorvan";
  const Command usage = Failing(FailureKind::kUsage, program);
  if (argc <= 1) return usage;
  if (argc == 2) {
    // A lone -f is a usage failure, not an unknown word.
    if (Is(argv[1], "-f")) return usage;
    if (Is(argv[1], "-h")) return Help(program);
    // Any other single word, including a command word given alone such as "-elf", selects the
    // unknown-command failure: banner only.
    return Failing(FailureKind::kUnknownCommand, argv[1]);
  }
  const std::string path = argv[2];
  if (Is(argv[1], "-f")) {
    if (argc == 3) return WholeFile(path);
    if (argc == 6 && Is(argv[3], "-range")) {
      // strtod is called without an end pointer, so a non-numeric word reads as 0; for example,
      // "-range abc 10" gives start 0 and end 10.
      return Range(path, std::strtod(argv[4], nullptr), std::strtod(argv[5], nullptr));
    }
    if (argc == 6 && Is(argv[3], "-graph")) {
      const std::optional<int> show = ParseIntWord(argv[4]);
      const std::optional<int> colour = ParseIntWord(argv[5]);
      // ParseIntWord reads like atoi, so "1x" is 1. A show value other than 0 or 1, or a template
      // outside 1 to 7, falls through to usage.
      if (show && (*show == 0 || *show == 1) && colour && *colour >= 1 && *colour <= 7) {
        return Graph(path, *show == 1, *colour);
      }
    }
    if (argc == 4 && Is(argv[3], "-streams")) return Streams(path);
    // Any number of words may follow -map. The count passed is what comes after it; for example,
    // "-f a -map 4096" passes one word.
    if (Is(argv[3], "-map")) {
      if (const std::optional<MapRequest> request = ParseMapWords(path, argc - 4, argv + 4)) {
        return Map(*request);
      }
    }
  } else if (Is(argv[1], "-elf") && argc == 3) {
    return Elf(path);
  } else if (Is(argv[1], "-sections") && argc == 3) {
    return Sections(path);
  }
  return usage;
}

std::optional<int> ParseIntWord(const char* word) {
  // errno is cleared first, so an ERANGE left over from an earlier call is not mistaken for this
  // one.
  errno = 0;
  const long value = std::strtol(word, nullptr, 10);
  // ERANGE reports a value outside long. The int bounds catch a value that fits a long but not an
  // int, for example "3000000000" where long is 64 bits.
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// Runs `body`; a failure of the system (output that cannot be written, too
// little memory, another resource) becomes one line on standard error and
// status 1.
template <typename Body>
int RunGuarded(Console& console, const Body& body) {
  // Handlers are tried in order, so std::bad_alloc and std::system_error are matched before the
  // std::exception handler that would also catch them.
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
  // Reached only after a handler has printed its line.
  return 1;
}

int Run(int argc, const char* const* argv, Console& console) {
  // words is a copy, so removing -json leaves argv untouched.
  std::vector<const char*> words(argv, argv + argc);
  const bool json = argc >= 2 && argv[1] != nullptr && Is(argv[1], "-json");
  // The same words without -json select the command.
  if (json) words.erase(words.begin() + 1);
  const int count = static_cast<int>(words.size());
  // The scan's output is JSON Lines alone, with or without -json: no banner
  // before it. It checks its own writes, from every job, and stops the walk
  // when one fails.
  if (count >= 2 && words[1] != nullptr && Is(words[1], "-scan")) {
    // The scan runs before WatchOutput is set up, so this between-blocks check is never installed
    // for it.
    return RunGuarded(console, [&] { return DispatchScan(count, words.data(), console); });
  }
  // Reads stop as soon as standard output has lost its reader.
  struct WatchOutput {
    // The hook captures the console by reference; it stays valid because the hook is cleared
    // before watch goes out of scope.
    explicit WatchOutput(Console& c) { SetBetweenBlocks([&c] { c.CheckOutputOpen(); }); }
    // Clearing the hook on destruction, including during unwinding, keeps it from running after
    // this Run has returned.
    ~WatchOutput() { SetBetweenBlocks({}); }
  } watch(console);
  return RunGuarded(console, [&] {
    if (json) return RunJson(ParseCommand(count, words.data()), console);
    // Without -json nothing was removed, so argc and argv are the same words as count and words.
    return RunConsole(ParseCommand(argc, argv), console);
  });
}

}  // namespace skorvan
