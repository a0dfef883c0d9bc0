// SPDX-License-Identifier: Apache-2.0
#include "app/banner.h"

#include <string>

namespace skorvan {
namespace {

// The horizontal rule that PrintBanner prints three times: before the title, between the title and
// the credits, and after the credits.
constexpr const char* kRule =
    "     _____________________________________________________________________";

// Cursor home, then erase the screen. Written only to a terminal, so that
// output sent to a pipe or a file holds nothing but the program's text.
constexpr const char* kClearScreen = "\x1b[H\x1b[2J";

}  // namespace

void PrintBanner(Console& console) {
  // The clear is sent only when OutOfTerminal is true, so it is the first thing a terminal
  // receives and the rule below starts at the cursor home.
  if (console.OutIsTerminal()) console.Raw(kClearScreen);
  console.Line(kRule);
  console.Line("");
  console.Line("\t\t\t[Skorvan+ v0.1 Alpha Build:080410]");
  console.Line("\t\t\t   [Advanced Entropy Analyzer]");
  console.Line("");
  console.Line(kRule);
  console.Line("");
  console.Line("\t\t\t      The Skorvan developers");
  console.Line("\t\t\t    Documentation: README.md");
  console.Line("\t\t\t        Help: skorvan -h");
  console.Line(kRule);
  // This trailing empty line is the one the header promises, so a command's own output starts
  // after a gap.
  console.Line("");
}

void PrintHelp(Console& console) {
  // The help text has 15 lines, and continuation lines count separately, so "IsValue takes" and
  // "character displayed" are two entries.
  static constexpr const char* kLines[] = {
      "     - Description: Entropy Analyzer",
      "     + Syntax: Skorvan -f <filename>",
      "       - To get the Entropy, Redundancy, A. Mean and StdDev. for any file.",
      "     + Syntax: Skorvan -f <filename> -range <start address> <end address>",
      "       - To get the Entropy and Redundancy for a specific range.",
      "     + Syntax: Skorvan -f <filename> -graph <IsValue> <Color Template>",
      "       - To generate an HTML graphical visualization of the supplied file.",
      "         - IsValue takes either 0 or 1. 1 for having the frequency of each",
      "           character displayed, 0 otherwise.",
      "         - Color Template takes a value between 1 and 7 for different templates:",
      "           1:= Gray I, 2:= Gray II, 3:= Tan, 4:= Olive Green, 5:= Blue,",
      "           6:= Green + Green + Yellow, 7:= Orange + Orange + Yellow",
      "     + Syntax: Skorvan -elf <filename>",
      "       - To get the Entropy, Redundancy and StdDev. for each section of an",
      "         elf binary file.",
  };
  console.Line("");
  // An empty line follows each entry, continuation lines included, so the screen comes out
  // double-spaced: with the leading empty line, 15 entries give 31 lines in all.
  for (const char* line : kLines) {
    console.Line(line);
    console.Line("");
  }
}

}  // namespace skorvan
