// SPDX-License-Identifier: Apache-2.0
#include "app/run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/banner.h"
#include "app/help.h"
#include "app/table.h"
#include "io/file_source.h"
#include "io/interrupt_watch.h"
#include "report/fields.h"

namespace skorvan {
namespace {

// The usage failure as the run reports it: the program's name, and where
// the commands are listed (the JSON message; the console has its own line).
Failure Usage(const std::string& program) {
  return Failure{FailureKind::kUsage, program, 0,
                 "[-json] COMMAND ...; see " + program + " --help"};
}

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

int StatusOf(const Selection& choice, const Failure& failure) {
  if (failure.kind == FailureKind::kUsage) return 1;
  if (failure.kind == FailureKind::kInterrupted) {
    return SignalStatus(failure.subject == "SIGINT" ? SIGINT : SIGTERM);
  }
  if (failure.kind == FailureKind::kUnknownCommand) return 0;
  return choice.entry->status(failure);
}

// The console text of a failure; returns its status.
int PrintFailure(Console& console, const Selection& choice, const Failure& failure) {
  if (failure.kind == FailureKind::kUsage) {
    console.Line("     - Usage: " + failure.subject + " -h for more information.");
    console.PrintSeparator();
  } else if (failure.kind != FailureKind::kUnknownCommand) {
    choice.entry->print_failure(console, failure);
  }
  return StatusOf(choice, failure);
}

int RunConsole(const Selection& choice, Console& console, const std::string& program) {
  PrintBanner(console);
  Failure failure;
  try {
    if (choice.command) return choice.command->console(console);
    failure = *choice.failure;
  } catch (const Failure& thrown) {
    failure = thrown;
  }
  if (failure.kind == FailureKind::kUsage) failure = Usage(program);
  return PrintFailure(console, choice, failure);
}

// The JSON form, and JSON Lines (the scan), whose command writes its own
// lines in either form. A failure before the output starts is the document
// {"error": {...}}, one line; a failure part-way through a document closes
// it with the error member. `usage` stands for a usage failure that says
// nothing of its own.
int RunJson(const Selection& choice, Console& console, const Failure& usage) {
  const bool lines = choice.entry != nullptr && choice.entry->framing == Framing::kJsonLines;
  JsonWriter writer([&console](std::string_view text) { console.Raw(text); });
  Failure failure;
  try {
    if (choice.command && lines) return choice.command->console(console);
    if (choice.command) {
      choice.command->json(writer);
      writer.Finish();
      return 0;
    }
    failure = *choice.failure;
  } catch (const Failure& thrown) {
    failure = thrown;
  }
  if (failure.kind == FailureKind::kUsage && failure.detail.empty()) failure = usage;
  if (!writer.CloseToTop()) writer.BeginObject();
  WriteErrorMember(writer, failure);
  writer.EndObject();
  writer.Finish();
  return StatusOf(choice, failure);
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
  } catch (const Failure& failure) {
    console.ErrorLine("error: " + FailureMessage(failure));
  } catch (const std::exception& error) {
    console.ErrorLine(std::string("error: ") + error.what());
  }
  return 1;
}

}  // namespace

int Run(int argc, const char* const* argv, Console& console) {
  const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "skorvan";
  std::vector<const char*> words(argv, argv + (argc > 0 ? argc : 0));
  if (words.empty()) words.push_back(nullptr);
  if (words.size() == 2 && WordIs(words[1], "--help")) {
    return RunGuarded(console, [&] { return PrintFullHelp(console), 0; });
  }
  if (words.size() == 2 && WordIs(words[1], "--version")) {
    return RunGuarded(console, [&] { return PrintVersion(console), 0; });
  }
  const bool json = words.size() >= 2 && WordIs(words[1], "-json");
  // The same words without -json select the command.
  if (json) words.erase(words.begin() + 1);
  Selection choice = SelectCommand(words);
  if (json && words.size() == 2 && (WordIs(words[1], "--help") || WordIs(words[1], "--version"))) {
    // Text only: the JSON form says so rather than take them for an unknown word.
    choice = {nullptr, std::nullopt,
              Failure{FailureKind::kUsage, program, 0,
                      std::string(words[1]) + " prints text: run it without -json"}};
  }
  if (choice.entry != nullptr && choice.entry->framing == Framing::kJsonLines) {
    // The scan checks its own writes, from every job, and stops the walk
    // when one fails. Its usage names its own words only.
    const Failure usage{FailureKind::kUsage, "skorvan", 0, std::string(choice.entry->synopsis)};
    return RunGuarded(console, [&] { return RunJson(choice, console, usage); });
  }
  // A JSON document is never left cut: SIGINT and SIGTERM end the run at
  // the next block, its document closed with the error member
  // "interrupted", status 128 + the signal; a second signal ends it at once.
  // The console form ends at once, as the signals do by default.
  std::optional<InterruptWatch> interrupts;
  if (json && choice.command) interrupts.emplace([] {}, InterruptWatch::Second::kEndsTheRun);
  // Reads stop as soon as standard output has lost its reader.
  struct WatchOutput {
    WatchOutput(Console& c, const std::optional<InterruptWatch>& interrupts) {
      SetBetweenBlocks([&c, &interrupts] {
        c.CheckOutputOpen();
        if (interrupts && interrupts->signal() != 0) {
          throw Failure{FailureKind::kInterrupted, SignalName(interrupts->signal()), 0, {}};
        }
      });
    }
    ~WatchOutput() { SetBetweenBlocks({}); }
  } watch(console, interrupts);
  return RunGuarded(console, [&] {
    return json ? RunJson(choice, console, Usage(program)) : RunConsole(choice, console, program);
  });
}

}  // namespace skorvan
