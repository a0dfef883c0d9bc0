// SPDX-License-Identifier: Apache-2.0
#include "tests/output_shape.h"

#include "tests/json_shape.h"

#include "app/table.h"
#include "elf/elf_entry.h"
#include "sections/sections_entry.h"
#include "graph/graph_entry.h"
#include "map/map_entry.h"
#include "page/page_entry.h"
#include "range/range_entry.h"
#include "scan/scan_entry.h"
#include "streams/streams_entry.h"
#include "whole/whole_entry.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

namespace skorvan::testing {
namespace {

// ---------------------------------------------------------------------------
// A pattern: literal texts and slots. A number slot takes the longest run of
// characters that can appear in a printed number (letters included, so that
// "nan" and "inf" are caught and refused); a line slot takes everything up to
// the next line end.

enum class Slot { kNumber, kInteger, kHex32, kLine };

// A pattern matches its pieces left to right with no backtracking. Each slot greedily takes its
// characters and is then checked. The values of number and integer slots are appended to the
// caller's vector in order.
class Pattern {
 public:
  Pattern& Text(std::string_view text) {
    pieces_.push_back({true, std::string(text), Slot::kLine});
    return *this;
  }
  Pattern& Number() { return Add(Slot::kNumber); }
  Pattern& Integer() { return Add(Slot::kInteger); }
  Pattern& Hex32() { return Add(Slot::kHex32); }
  Pattern& Line() { return Add(Slot::kLine); }
  // "<indent>- Entropy   : H (P%)" and "<indent>- Redundancy: R%", each
  // ended; three numbers.
  Pattern& EntropyLines(const std::string& indent) {
    // The three numbers arrive in order (entropy, percentage, redundancy), which is why callers
    // read them as n[k], n[k+1] and n[k+2].
    return Text(indent + "- Entropy   : ")
        .Number()
        .Text(" (")
        .Number()
        .Text("%)\n" + indent + "- Redundancy: ")
        .Number()
        .Text("%\n");
  }

  // Matches a prefix of `text`. Returns its length, or nullopt; appends the
  // numbers of the number and integer slots to `numbers`.
  std::optional<std::size_t> MatchPrefix(std::string_view text,
                                         std::vector<double>& numbers) const {
    std::size_t at = 0;
    for (const Piece& piece : pieces_) {
      if (piece.literal) {
        // `at` never passes text.size(), so substr does not throw. A text that is too short gives
        // a shorter view, which compares unequal.
        if (text.substr(at, piece.text.size()) != piece.text) return std::nullopt;
        at += piece.text.size();
        continue;
      }
      std::size_t end = at;
      while (end < text.size() && InSlot(piece.slot, text[end])) ++end;
      const std::string_view value = text.substr(at, end - at);
      switch (piece.slot) {
        case Slot::kNumber:
          // Letters are taken by the slot and then refused here, so "nan" or "inf" fails the match
          // instead of ending the slot early.
          if (!IsConsoleNumber(value)) return std::nullopt;
          numbers.push_back(std::strtod(std::string(value).c_str(), nullptr));
          break;
        case Slot::kInteger:
          // An integer is digits only, with no leading zero except a lone "0", and at most 19
          // digits.
          if (value.empty() || value.size() > 19 || (value.size() > 1 && value[0] == '0') ||
              value.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
          }
          // Integers are stored as doubles in the same vector as numbers, so one index sequence
          // covers both kinds of slot.
          numbers.push_back(std::strtod(std::string(value).c_str(), nullptr));
          break;
        case Slot::kHex32:
          // A hex slot appends no value, so it does not shift the indexes of later numbers.
          if (value.size() != 32 ||
              value.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
            return std::nullopt;
          }
          break;
        case Slot::kLine:
          break;
      }
      at = end;
    }
    // The returned length may be shorter than the text. ElfBlocks and SectionsReport rely on this
    // to match one block at a time.
    return at;
  }

  bool Match(std::string_view text, std::vector<double>& numbers) const {
    const std::optional<std::size_t> length = MatchPrefix(text, numbers);
    // Unlike MatchPrefix, a match here must consume the whole text. On failure, `numbers` may
    // already hold some values.
    return length && *length == text.size();
  }

 private:
  struct Piece {
    bool literal;
    std::string text;
    Slot slot;
  };

  Pattern& Add(Slot slot) {
    pieces_.push_back({false, {}, slot});
    return *this;
  }

  static bool InSlot(Slot slot, char c) {
    if (slot == Slot::kLine) return c != '\n';
    // Number, integer and hex slots share one character set, so "12.5" in an integer slot is taken
    // whole and then refused.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '+' || c == '-';
  }

  std::vector<Piece> pieces_;
};

// ---------------------------------------------------------------------------
// Which command the words select: the program's own table says (one grammar
// for the program and its checker); the outcomes below are the checker's.

enum class Command {
  kUsage, kHelp, kNothing, kWholeFile, kRange, kGraph, kElf, kMap, kSections, kStreams, kScan, kReport,
  kUnchecked
};

// Maps the program's own command selection onto the groups of outcomes this checker knows.
Command SelectCommand(const std::vector<std::string>& words) {
  const Selection selection = SelectedBy(words);
  const CommandEntry* entry = selection.entry;
  if (entry == nullptr) {
    // An unknown command expects only the banner with status 0. Any other failure to select an
    // entry expects the usage line.
    return selection.failure->kind == FailureKind::kUnknownCommand ? Command::kNothing : Command::kUsage;
  }
  // JSON Lines framing is tested before `selection.command`, so even a scan with bad words goes to
  // CheckScanOutcome, which accepts its usage error.
  if (entry->framing == Framing::kJsonLines) return Command::kScan;
  if (!selection.command) return Command::kUsage;  // the entry's own usage failure
  // Entries are told apart by address, so each entry function must return the same object on every
  // call.
  const std::pair<const CommandEntry*, Command> kCommands[] = {
      {&HelpEntry(), Command::kHelp},         {&WholeFileEntry(), Command::kWholeFile},
      {&RangeEntry(), Command::kRange},       {&GraphEntry(), Command::kGraph},
      {&ElfEntry(), Command::kElf},           {&MapEntry(), Command::kMap},
      {&SectionsEntry(), Command::kSections}, {&StreamsEntry(), Command::kStreams},
      {&ReportEntry(), Command::kReport},
  };
  for (const auto& [known, command] : kCommands) {
    if (known == entry) return command;
  }
  return Command::kUnchecked;  // a command of the table with no outcomes here yet
}

// ---------------------------------------------------------------------------
// Invariants of the printed figures.

bool Near(double value, double expected, double relative, double absolute) {
  // The tolerance scales with the expected value. With expected 50 and relative 1e-5, any value
  // within 0.0005 passes.
  return std::fabs(value - expected) <= relative * std::fabs(expected) + absolute;
}

// Entropy H, its percentage and the redundancy, as printed. Each printed
// figure carries a rounding error of half a unit in its sixth digit.
bool EntropyFiguresHold(double entropy, double percent, double redundancy) {
  // The percentage is the entropy over its 8-bit maximum, so H = 4 must print about 50%. The
  // redundancy and the percentage must add to 100 within 1e-3.
  return entropy >= 0 && entropy <= 8 && percent >= 0 && percent <= 100 && redundancy >= 0 &&
         redundancy <= 100 && Near(percent, entropy * 12.5, 1e-5, 1e-300) &&
         Near(redundancy + percent, 100, 0, 1e-3);
}

// One outcome: "" when `rest` (output after the banner), `err` and `status`
// are this outcome, else why not.
using Outcome = std::function<std::string(std::string_view rest, std::string_view err, int status)>;

// An empty string means the outcome holds, and any other text is the reason it does not.
std::string Expect(bool ok, const char* what) { return ok ? "" : what; }

// A file name as the console shows it in titles and messages: every byte
// below 0x20 and 0x7F as "\x" and two lowercase hex digits.
std::string Escaped(std::string_view name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // For example, a tab (0x09) becomes "\x09". Bytes from 0x80 up pass unchanged because of the
    // unsigned cast.
    if (byte < 0x20 || byte == 0x7f) {
      text += "\\x";
      text += kDigits[byte >> 4];
      text += kDigits[byte & 15];
    } else {
      text += c;
    }
  }
  return text;
}

Outcome Exactly(int status, std::string expected_out, std::string expected_err) {
  // The expected texts are captured by value, so the outcome stays usable after the caller's
  // strings are gone.
  return [=](std::string_view rest, std::string_view err, int actual) {
    return Expect(actual == status && rest == expected_out && err == expected_err,
                  "not the exact expected text");
  };
}

Outcome InputCannotBeOpened(const std::string& name) {
  // After the banner, standard output holds only the separator, and the message goes to standard
  // error with status 1.
  return Exactly(1, std::string(kSeparator), "      - File " + Escaped(name) + " could not be opened.\n");
}

Outcome WholeFileReport(const std::string& name) {
  return [name](std::string_view rest, std::string_view err, int status) -> std::string {
    if (status != 0 || !err.empty()) return "a report must end with status 0, nothing on stderr";
    const Pattern pattern = Pattern()
                                .Text("     MD5-Hash[" + name + "] = ")
                                .Hex32()
                                .Text("\n\n     [*] File <" + name + ">\n\n")
                                .Text("      - Offset    : 0\n      - Size      : ")
                                .Integer()
                                .Text(" Bytes\n\n")
                                .EntropyLines("      ")
                                .Text("\n      - A. Mean   : ")
                                .Number()
                                .Text("\n      - StdDev    : ")
                                .Number()
                                .Text("\n")
                                .Text(kSeparator);
    std::vector<double> n;
    if (!pattern.Match(rest, n)) return "not the shape of a whole-file report";
    // Hex32 adds no value, so n[0] is the size, n[1] to n[3] are the entropy figures, n[4] is the
    // mean and n[5] is the deviation.
    const double size = n[0], mean = n[4], deviation = n[5];
    if (!EntropyFiguresHold(n[1], n[2], n[3]))
      return "entropy figures out of bounds or inconsistent";
    // The mean is the average count per byte value. For example, 1024 bytes give 4.
    if (!Near(mean, size / 256, 1e-5, 0)) return "mean is not size / 256";
    // The deviation is largest when every byte has one value: size / 16.
    if (deviation < 0 || deviation > size / 16 * (1 + 1e-5))
      return "standard deviation out of bounds";
    return "";
  };
}

Outcome RangeReport() {
  return [](std::string_view rest, std::string_view err, int status) -> std::string {
    if (status != 0 || !err.empty()) return "a report must end with status 0, nothing on stderr";
    const Pattern pattern = Pattern().EntropyLines("     ").Text(kSeparator);
    std::vector<double> n;
    if (!pattern.Match(rest, n)) return "not the shape of a range report";
    return Expect(EntropyFiguresHold(n[0], n[1], n[2]),
                  "entropy figures out of bounds or inconsistent");
  };
}

// ELF section blocks, one after another, numbered from 1. With `cut_short`
// the last block stops after its size line and the separator follows (a
// section that could not be read).
Outcome ElfBlocks(bool cut_short) {
  // Only a run that was cut short may end with status 1 and a message on standard error. The
  // caller at the last ELF outcome checks that message.
  return [cut_short](std::string_view rest, std::string_view err, int status) -> std::string {
    if (status != (cut_short ? 1 : 0)) return "wrong status for ELF blocks";
    if (!cut_short && !err.empty()) return "ELF blocks with a message on stderr";
    const Pattern head = Pattern()
                             .Text("      [")
                             .Integer()
                             .Text("] ")
                             .Line()
                             .Text("\n       - Offset    : ")
                             .Number()
                             .Text("\n       - Size      : ")
                             .Number()
                             .Text("\n");
    const Pattern figures =
        Pattern().EntropyLines("       ").Text("       - StdDev.   : ").Number().Text("\n\n");
    // The index is a double so it compares directly with the parsed values. Blocks must be
    // numbered 1, 2, 3 and so on.
    double index = 1;
    while (!rest.empty()) {
      std::vector<double> n;
      const std::optional<std::size_t> head_length = head.MatchPrefix(rest, n);
      if (!head_length) return "not the shape of an ELF block heading";
      if (n[0] != index++) return "ELF blocks out of order";
      if (n[1] < 0 || n[2] < 0) return "negative section offset or size";
      rest.remove_prefix(*head_length);
      // A cut run is accepted only when the separator follows a heading directly.
      if (cut_short && rest == kSeparator) return "";
      n.clear();
      const std::optional<std::size_t> figures_length = figures.MatchPrefix(rest, n);
      if (!figures_length) return "not the shape of an ELF block";
      if (!EntropyFiguresHold(n[0], n[1], n[2]) || n[3] < 0)
        return "ELF entropy figures out of bounds";
      rest.remove_prefix(*figures_length);
    }
    // A full run needs at least one block. A cut run that gets here never met the separator after
    // a heading, so it fails.
    return Expect(!cut_short && index > 1, "no ELF block");
  };
}

// A page that may not or cannot be made ends the run before any report:
// one line on standard error (with the system's reason, if any).
Outcome RefusedPage(const std::string& page) {
  return [page](std::string_view rest, std::string_view err, int status) {
    const std::string starts[] = {"      - Page " + page + " could not be created",
                                  "      - Page " + page + " is the input file",
                                  "      - " + page + " is not a regular file"};
    bool known = false;
    // The error must start with one of the three known openings, be a single line and end with
    // ".\n".
    for (const std::string& start : starts) known = known || err.starts_with(start);
    return Expect(status == 1 && rest == kSeparator && known &&
                      std::count(err.begin(), err.end(), '\n') == 1 && err.ends_with(".\n"),
                  "not a refused page");
  };
}

// The map's report: a header, region lines that tile the input in order,
// the totals and the bytes per class; with a page, its line, or a message
// on standard error and status 1 when it could not be written.
Outcome MapReport(const std::string& name, const std::string& page) {
  return [name, page](std::string_view rest, std::string_view err, int status) -> std::string {
    // Status 1 is accepted only when a page was asked for. In that case standard error must hold
    // exactly the page's write message.
    const bool page_failed = !page.empty() && status == 1;
    if (page_failed ? err != "      - Page " + Escaped(page) + " could not be written.\n"
                    : (status != 0 || !err.empty())) {
      return "a map must end with status 0 and nothing on stderr, or its page's message";
    }
    std::string text(rest);
    static const std::regex kHead(
        "     \\[\\*\\] Entropy map of <([^\n]*)>\n\n"
        "      - Size      : (?:([0-9]+) Bytes|not known before reading \\(not a regular file\\))\n"
        "      - Block size: ([0-9]+) Bytes\n\n"
        "        start         end       length  mean   low  high   chi2 p  class\n");
    std::smatch m;
    // With match_continuous the header must begin at the very start of the output, and its file
    // name must be the escaped input name.
    if (!std::regex_search(text, m, kHead, std::regex_constants::match_continuous) ||
        m[1] != Escaped(name)) {
      return "not the map's header";
    }
    const double block = std::stod(m[3]);
    // The block size must lie between 64 bytes and 2^30 bytes.
    if (block < 64 || block > 1073741824.0) return "block size out of range";
    std::string_view body = std::string_view(text).substr(static_cast<std::size_t>(m.length(0)));
    static const std::regex kRegion(
        " *0x([0-9a-f]+) +0x([0-9a-f]+) +([0-9]+) ([0-9]\\.[0-9]{3}) ([0-9]\\.[0-9]{3}) "
        "([0-9]\\.[0-9]{3}) +([-0-9.e+]+|-)  "
        "(constant|low|medium|compressed|random|compressed \\([a-z0-9]+\\)|structure \\([a-z0-9_]+\\))");
    double at = 0;
    double regions = 0;
    std::string last_class;
    // Region lines run until the blank line that opens the totals.
    while (!body.empty() && body[0] != '\n') {
      const std::size_t end = body.find('\n');
      if (end == std::string_view::npos) return "region line without a line end";
      const std::string line(body.substr(0, end));
      std::smatch r;
      if (!std::regex_match(line, r, kRegion)) return "not the shape of a region line: " + line;
      const double start = static_cast<double>(std::stoull(r[1], nullptr, 16));
      const double stop = static_cast<double>(std::stoull(r[2], nullptr, 16));
      // Regions tile the input: the first starts at 0, each starts where the last stopped, none is
      // empty, and each length equals stop minus start. For example, 0x0 to 0x400 must show length
      // 1024, and the next region starts at 0x400.
      if (start != at || stop <= start || std::stod(r[3]) != stop - start)
        return "regions do not tile the input";
      const double mean = std::stod(r[4]), low = std::stod(r[5]), high = std::stod(r[6]);
      // The slack of 0.001 is one unit of the printed third decimal.
      if (low > mean + 0.001 || mean > high + 0.001 || high > 8) return "region entropies out of order";
      // A codec stream is a region of its own, whatever its neighbours.
      if (r[8] == last_class && !std::string(r[8]).ends_with(")")) {
        return "two neighbouring regions of one class";
      }
      last_class = r[8];
      at = stop;
      ++regions;
      body.remove_prefix(end + 1);
    }
    // From here `text` holds only the tail, and the header groups in `m` are not read again before
    // regex_match refills it.
    text = std::string(body);
    static const std::regex kTail(
        "\n      - Read      : ([0-9]+) Bytes in ([0-9]+) blocks, ([0-9]+) regions\n"
        "      - Bytes per class:\n"
        "          constant +([0-9]+) +[0-9.]+%\n          low +([0-9]+) +[0-9.]+%\n"
        "          medium +([0-9]+) +[0-9.]+%\n          compressed +([0-9]+) +[0-9.]+%\n"
        "          random +([0-9]+) +[0-9.]+%\n(?:          structure +([0-9]+) +[0-9.]+%\n)?"
        "((?:      - Page      : [^\n]*\n)?)"
        "\n\t    \\[-{52}\\]\n");
    if (!std::regex_match(text, m, kTail)) return "not the map's totals";
    const double size = std::stod(m[1]);
    double classes = 0;
    // Groups 4 to 8 are the five fixed classes, group 9 is the optional structure class and group
    // 10 is the optional page line.
    for (int k = 4; k <= 8; ++k) classes += std::stod(m[static_cast<std::size_t>(k)]);
    if (m[9].matched) classes += std::stod(m[9]);  // only where a container's header is
    // The last region's end, the sum of the class bytes and the region count must all agree with
    // the totals line.
    if (size != at || classes != size || std::stod(m[3]) != regions)
      return "totals do not add up";
    // For example, 1000 bytes in 64-byte blocks make 16 blocks (15.625 rounded up), and 0 bytes
    // make 0 blocks.
    if (std::stod(m[2]) != std::ceil(size / block)) return "wrong number of blocks";
    const bool page_line = m[10].length() > 0;
    // A page line appears exactly when a page was asked for and written.
    if (page_line != (!page.empty() && !page_failed)) return "page line where none belongs";
    return "";
  };
}

// The sections listing: the title line, blocks whose figures hold, the
// summary line and the separator.
Outcome SectionsReport(const std::string& name) {
  return [name](std::string_view rest, std::string_view err, int status) -> std::string {
    if (status != 0 || !err.empty()) return "a sections listing must end with status 0, nothing on stderr";
    if (!rest.starts_with("     [*] File <" + Escaped(name) + ">: ")) return "no sections title line";
    if (!rest.ends_with(kSeparator)) return "no separator after the sections listing";
    rest.remove_suffix(kSeparator.size());
    // Searching from size - 2 skips the summary line's own line end, so `last` is the line end
    // just before the summary line.
    const std::size_t last = rest.rfind("\n", rest.size() - 2);
    if (last == std::string_view::npos || !rest.substr(last + 1).starts_with("     [*] Summary: ")) {
      return "no summary line";
    }
    const Pattern entropy = Pattern().EntropyLines("       ");
    const Pattern size = Pattern().Text("       - Size      : ").Integer();
    // The listing is walked line by line. Only lines with the four known prefixes are checked, and
    // all others pass.
    for (std::size_t at = 0; at < rest.size();) {
      const std::size_t end = rest.find('\n', at);
      const std::string_view line = rest.substr(at, end - at);
      std::vector<double> n;
      if (line.starts_with("       - Entropy   : ")) {
        // The entropy pattern is matched from this line onward, because it spans this line and the
        // redundancy line after it.
        if (!entropy.MatchPrefix(rest.substr(at), n) || !EntropyFiguresHold(n[0], n[1], n[2])) {
          return "section entropy figures out of bounds or inconsistent";
        }
      } else if (line.starts_with("       - Size      : ")) {
        const std::optional<std::size_t> length = size.MatchPrefix(line, n);
        // A size line is either the integer alone or the integer followed by the cut note.
        if (!length || (*length != line.size() &&
                        !line.substr(*length).starts_with(" (cut: the header records "))) {
          return "not the shape of a section size";
        }
      } else if (line.starts_with("       - Chi2 p    : ")) {
        // 21 is the length of the "       - Chi2 p    : " prefix, and of the Class prefix below as
        // well.
        const std::string_view value = line.substr(21);
        const double p = std::strtod(std::string(value).c_str(), nullptr);
        if (value != "n/a" && (!IsConsoleNumber(value) || p < 0 || p > 1)) return "chi-square p out of [0, 1]";
      } else if (line.starts_with("       - Class     : ")) {
        const std::string_view value = line.substr(21);
        if (value != "n/a" && value != "constant" && value != "low" && value != "medium" &&
            value != "compressed" && value != "random") {
          return "unknown data class";
        }
      }
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    return "";
  };
}

// Returns the alternatives for one command. A run passes when any one of them returns "". Word 2
// is taken as the input name.
std::vector<Outcome> DocumentedOutcomes(Command command, const std::vector<std::string>& words) {
  const std::string name = words.size() > 2 ? words[2] : "";
  switch (command) {
    case Command::kUsage: {
      if (words.empty()) {
        // No word 0: the usage line shows a stand-in of the program's own.
        return {[](std::string_view rest, std::string_view err, int status) {
          constexpr std::string_view kHead = "     - Usage: ";
          const std::string tail = " -h for more information.\n" + std::string(kSeparator);
          // The text between the head and the tail must be non-empty and must hold no line end.
          return Expect(
              status == 1 && err.empty() && rest.starts_with(kHead) && rest.ends_with(tail) &&
                  rest.size() > kHead.size() + tail.size() &&
                  rest.substr(kHead.size(), rest.size() - kHead.size() - tail.size()).find('\n') ==
                      std::string_view::npos,
              "not the usage line");
        }};
      }
      return {Exactly(
          1, "     - Usage: " + words[0] + " -h for more information.\n" + std::string(kSeparator),
          "")};
    }
    case Command::kHelp:
      return {[](std::string_view rest, std::string_view err, int status) {
        Pattern help;
        help.Text("\n     - Description: Entropy Analyzer\n\n");
        // After the description come 14 entries, each a space, one line of any text and a blank
        // line.
        for (int line = 2; line <= 15; ++line) help.Text(" ").Line().Text("\n\n");
        help.Text(kSeparator);
        std::vector<double> n;
        // The help screen ends with status 1.
        return Expect(status == 1 && err.empty() && help.Match(rest, n), "not the help screen");
      }};
    case Command::kNothing:
      // An unknown command prints nothing after the banner and ends with status 0.
      return {Exactly(0, "", "")};
    case Command::kWholeFile:
      return {InputCannotBeOpened(name), WholeFileReport(name)};
    case Command::kRange:
      return {InputCannotBeOpened(name),
              Exactly(1, "\n\t\t\t\tInvalid Range.\n" + std::string(kSeparator), ""),
              RangeReport()};
    case Command::kGraph:
      // Unlike the other commands, the graph reports its open and write failures on standard
      // output with status 0.
      return {InputCannotBeOpened(name),
              Exactly(0,
                      "     - Now check " + name + ".htm for the graph visualization.\n" +
                          std::string(kSeparator),
                      ""),
              Exactly(0, "     - File can't be opened\n" + std::string(kSeparator), ""),
              Exactly(0, "     - File can't be written\n" + std::string(kSeparator), "")};
    case Command::kMap: {
      // The page as the map's own parser reads the words.
      std::vector<const char*> map_words;
      // The map's own options start at word 4, and these are the words its parser is given.
      for (std::size_t i = 4; i < words.size(); ++i) map_words.push_back(words[i].c_str());
      const std::optional<MapRequest> request = ParseMapWords(name.c_str(), map_words);
      // The page is empty when none is given or when the words do not parse. Then no refused-page
      // outcome applies.
      const std::string page = request && request->page_path ? *request->page_path : "";
      if (page.empty()) return {InputCannotBeOpened(name), MapReport(name, page)};
      return {InputCannotBeOpened(name), RefusedPage(page), MapReport(name, page)};
    }
    case Command::kReport: {
      // The report's page is the last word.
      const std::string page = words.back();
      return {InputCannotBeOpened(name), RefusedPage(page),
              Exactly(0, "      - Report    : " + Escaped(page) + "\n" + std::string(kSeparator), ""),
              // A page that could not be written whole.
              [page](std::string_view rest, std::string_view err, int status) {
                return Expect(status == 1 && rest == kSeparator &&
                                  err.starts_with("      - Page " + page + " could not be") &&
                                  std::count(err.begin(), err.end(), '\n') == 1,
                              "not a page that could not be written");
              }};
    }
    case Command::kElf:
      return {
          Exactly(1, "", "File " + Escaped(name) + " could not be opened.\n"),
          Exactly(0, "      - " + name + " is not an ELF file.\n" + std::string(kSeparator), ""),
          // A file that passes the magic test but cannot be loaded.
          Exactly(0, "", ""), ElfBlocks(false),
          [name, cut = ElfBlocks(true)](std::string_view rest, std::string_view err, int status) {
            return err == "      - File " + Escaped(name) + " could not be opened.\n"
                       ? cut(rest, err, status)
                       : "no message";
          }};
    case Command::kSections:
      return {InputCannotBeOpened(name),
              Exactly(0,
                      "      - " + Escaped(name) + " is not an ELF, PE or Mach-O file.\n" +
                          std::string(kSeparator),
                      ""),
              SectionsReport(name)};
    case Command::kScan:       // checked by CheckScanOutcome
    case Command::kUnchecked:  // no outcome: every run of it is refused
      return {};
    case Command::kStreams:
      return {InputCannotBeOpened(name),
              [](std::string_view rest, std::string_view err, int status) {
                return Expect(status == 0 && err.empty() && rest.ends_with(kSeparator),
                              "a streams listing must end with status 0 and the separator");
              }};
  }
  return {};
}

const char* CommandName(Command command) {
  static constexpr const char* kNames[] = {"usage",        "help",  "nothing", "whole-file report",
                                           "range report", "graph", "ELF",   "map",
                                           "sections",     "streams", "scan",  "report", "unchecked"};
  // The names are indexed by the enum's order, so the two lists must keep the same 13 entries in
  // the same order.
  return kNames[static_cast<int>(command)];
}

}  // namespace

// Accepts only the form a "%g"-style print with six significant digits would give, and the
// exponent form must have exactly three exponent digits.
bool IsConsoleNumber(std::string_view text) {
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  // Advances `at` over a run of digits and returns that run, which may be empty.
  auto digits = [&text, &at] {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return text.substr(start, at - start);
  };
  const std::string_view whole = digits();
  // "01" is refused, while a lone "0" is allowed.
  if (whole.empty() || (whole.size() > 1 && whole[0] == '0')) return false;
  std::string_view fraction;
  if (at < text.size() && text[at] == '.') {
    ++at;
    fraction = digits();
    // "1.50" and "1." are refused, while "1.5" is accepted.
    if (fraction.empty() || fraction.back() == '0') return false;  // "%g" drops trailing zeros
  }
  const std::string mantissa = std::string(whole) + std::string(fraction);
  const std::size_t first = mantissa.find_first_not_of('0');
  // "0" is accepted. "-0" is refused here, and "0.0" was already refused by the trailing zero.
  if (first == std::string::npos) return !negative && fraction.empty();  // "0", never "-0"
  // For example, "123.4567" has seven significant digits and is refused.
  if (mantissa.size() - first > 6) return false;  // six significant digits at most
  if (at == text.size()) {
    // Plain form: only for decimal exponents from -4 to 5.
    return whole.size() <= 6 && (whole != "0" || first <= 4);
  }
  if (text[at] != 'e' || at + 2 > text.size() || (text[at + 1] != '+' && text[at + 1] != '-')) {
    return false;
  }
  at += 2;
  const std::string_view exponent = digits();
  if (at != text.size() || exponent.size() != 3) return false;
  // With exactly three exponent digits, text[at - 4] is the exponent's sign.
  const int power = (text[at - 4] == '-' ? -1 : 1) * std::atoi(std::string(exponent).c_str());
  // Exponent form: one digit before the point, and only outside -4..5.
  return whole.size() == 1 && whole != "0" && (power < -4 || power >= 6);
}

namespace {

// The member `key` of `object`, or null when it has none (a const json's
// operator[] must not be asked for a missing key).
const nlohmann::json& Member(const nlohmann::json& object, const char* key) {
  // The null is static so the returned reference stays valid after the call.
  static const nlohmann::json kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

bool IsLowerHex(const nlohmann::json& value, std::size_t digits) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool IsFigure(const nlohmann::json& value, double low, double high) {
  // Null passes as a figure. Numbers must lie in [low, high], ends included.
  return value.is_null() || (value.is_number() && value.get<double>() >= low &&
                             value.get<double>() <= high);
}

bool IsError(const nlohmann::json& error) {
  // An error must be an object with exactly two members, a string "code" and a string "message".
  return error.is_object() && error.size() == 2 && error.contains("code") &&
         error["code"].is_string() && error.contains("message") && error["message"].is_string();
}

// -scan: JSON Lines only, no banner. Each line a record (a path and its
// figures, or a path and an error), or the usage error alone; status 1
// exactly when some line is an error.
// With -list (as the scan's own parser reads the words): names only, each
// line {path, [path_hex], [same_as, [same_as_hex]]} or an error line.
// Otherwise each line a whole record or an error line.
std::string CheckScanOutcome(const std::vector<std::string>& words, int status, std::string_view out,
                             std::string_view err) {
  bool list = false;
  {
    std::vector<const char*> rest;
    // With -json in word 1 the command is word 2, so the scan's options start at word 3 instead of
    // word 2.
    const std::size_t first = words.size() >= 2 && words[1] == "-json" ? 3 : 2;
    for (std::size_t i = first; i < words.size(); ++i) rest.push_back(words[i].c_str());
    try {
      // Words the parser refuses throw Failure, which leaves `list` false.
      list = ParseScanWords(rest).list;
    } catch (const Failure&) {
      // The usage line: no record at all.
    }
  }
  if (!err.empty()) return "-scan wrote to standard error";
  if (!out.empty() && out.back() != '\n') return "-scan output does not end with a line end";
  bool any_error = false;
  std::size_t lines = 0;
  while (!out.empty()) {
    // Output was already required to end with a line end, so `find` always succeeds here.
    const std::size_t end = out.find('\n');
    // With exceptions off, bad JSON yields a discarded value that is not an object, so it is
    // refused just below.
    const nlohmann::json record = nlohmann::json::parse(out.substr(0, end), nullptr, false);
    out.remove_prefix(end + 1);
    ++lines;
    if (!record.is_object()) return "-scan line that is not a JSON object";
    if (!record.contains("path")) {
      // A line without a path must be the error object alone.
      if (record.size() != 1 || !record.contains("error") || !IsError(record["error"])) {
        return "-scan line without a path";
      }
      any_error = true;
      continue;
    }
    if (!record["path"].is_string()) return "-scan path that is not a string";
    if (record.contains("path_hex") && !record["path_hex"].is_string()) return "bad path_hex";
    if (record.contains("error")) {
      if (!IsError(record["error"])) return "-scan error without code and message";
      any_error = true;
      continue;
    }
    if (!record.contains("size")) {
      // A line of -list: names and nothing else.
      for (const auto& [key, value] : record.items()) {
        if (key != "path" && key != "path_hex" && key != "same_as" && key != "same_as_hex") {
          return "-scan -list line with " + key;
        }
        if (!value.is_string()) return "-scan -list line whose " + key + " is not a string";
      }
      if (!list) return "-scan line of names only without -list: " + record.dump();
      continue;
    }
    if (list) return "-scan -list line with figures: " + record.dump();
    // The size must be an unsigned integer, and the hashes must be lowercase hex of 32 and 64
    // digits.
    if (!record.contains("size") || !record["size"].is_number_unsigned() ||
        !IsLowerHex(Member(record, "md5"), 32) || !IsLowerHex(Member(record, "sha256"), 64) ||
        !IsFigure(Member(record, "entropy"), 0, 8) ||
        !IsFigure(Member(record, "chi_square"), 0, 1e300) ||
        !IsFigure(Member(record, "chi_square_p"), 0, 1) ||
        !(Member(record, "class").is_null() || Member(record, "class").is_string())) {
      return "-scan record with a missing or impossible figure: " + record.dump();
    }
  }
  // A nonzero status needs at least one line.
  if (lines == 0 && status != 0) return "-scan failed without a line";
  // Status 1 must go with at least one error line, and status 0 with none.
  if ((status == 1) != any_error) return "-scan status does not match its error lines";
  return "";
}

}  // namespace

Selection SelectedBy(const std::vector<std::string>& words) {
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  // With no words, argv still holds one entry, a null word 0.
  if (argv.empty()) argv.push_back(nullptr);
  // Dropping a leading -json puts the command at argv[1] whether or not -json was given.
  if (argv.size() >= 2 && words[1] == "-json") argv.erase(argv.begin() + 1);
  return skorvan::SelectCommand(argv);
}

std::string CheckRunOutcome(const std::vector<std::string>& words, int status, std::string_view out,
                            std::string_view err) {
  // Any status other than 0 or 1 is refused outright.
  if (status != 0 && status != 1) return "exit status " + std::to_string(status);
  // --help and --version alone: text without the banner, status 0.
  if (words.size() == 2 && (words[1] == "--help" || words[1] == "--version")) {
    const bool help = words[1] == "--help";
    const bool ok = status == 0 && err.empty() && out.ends_with("\n") &&
                    (help ? out.starts_with("Usage: skorvan ") && out.find("\nCommands:\n") != std::string_view::npos
                          : out.starts_with("skorvan ") && std::count(out.begin(), out.end(), '\n') == 1);
    return ok ? "" : help ? "not the full help" : "not the version line";
  }
  // The scan prints JSON Lines with or without -json.
  if (SelectCommand(words) == Command::kScan) return CheckScanOutcome(words, status, out, err);
  if (words.size() >= 2 && words[1] == "-json") return CheckJsonOutcome(words, status, out, err);
  if (!out.starts_with(kBanner)) return "standard output does not start with the banner";
  const std::string_view rest = out.substr(kBanner.size());
  const Command command = SelectCommand(words);
  std::string reasons;
  // The alternatives are tried in order and the first match passes. Otherwise each reason is
  // listed in the failure message.
  for (const Outcome& outcome : DocumentedOutcomes(command, words)) {
    const std::string why = outcome(rest, err, status);
    if (why.empty()) return "";
    reasons += "\n  - " + why;
  }
  return std::string("no documented outcome of the ") + CommandName(command) +
         " command matches (status " + std::to_string(status) + "):" + reasons;
}

}  // namespace skorvan::testing
