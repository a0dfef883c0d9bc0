// SPDX-License-Identifier: Apache-2.0
// Checks that one run of the program ended in one of its documented outcomes.
//
// Given the words of the command line (word 0 first) and what the run gave
// (exit status, standard output, standard error), CheckRunOutcome decides
// which command the words select, then accepts only the outputs that command
// can give: the banner, then the usage line, the help screen, a whole-file
// report, a range report, "Invalid Range.", a graph message, ELF blocks, an
// entropy map (regions that tile the input, totals that add up), a sections
// listing, or the matching could-not-be-opened line on standard error; each
// with its own exit status. A -scan run prints no banner: JSON Lines only,
// each line a record or an error, status 1 exactly when one is an error.
// Numbers must be finite, printed in the console's form (six
// significant digits, exponents of three digits or more) and within their
// bounds (0 <= H <= 8, percentages within 0..100, mean = size / 256).
//
// Words whose word 1 is -json are checked by CheckJsonOutcome
// (tests/json_shape.h) instead.
//
// It checks shape and invariants, not the figures of a given file: the
// golden tests do that.
#ifndef SKORVAN_TESTS_OUTPUT_SHAPE_H_
#define SKORVAN_TESTS_OUTPUT_SHAPE_H_

#include <string>
#include <string_view>
#include <vector>

#include "app/table.h"

namespace skorvan::testing {

// The banner that starts every run's standard output.
inline constexpr std::string_view kBanner =
    "     _____________________________________________________________________\n"
    "\n"
    "\t\t\t[Skorvan+ v0.1 Alpha Build:080410]\n"
    "\t\t\t   [Advanced Entropy Analyzer]\n"
    "\n"
    "     _____________________________________________________________________\n"
    "\n"
    "\t\t\t      The Skorvan developers\n"
    "\t\t\t    Documentation: README.md\n"
    "\t\t\t        Help: skorvan -h\n"
    "     _____________________________________________________________________\n"
    "\n";

// What PrintSeparator writes: an empty line, then the separator line.
inline constexpr std::string_view kSeparator =
    "\n\t    [----------------------------------------------------]\n";

// What the program's table selects for `words` (word 0 first; -json as
// word 1 is taken off, as the program does).
Selection SelectedBy(const std::vector<std::string>& words);

// Returns "" when the outcome is a documented one, else what is wrong.
// `words` may be empty (a run with no word 0).
std::string CheckRunOutcome(const std::vector<std::string>& words, int status, std::string_view out,
                            std::string_view err);

// True when `text` is a number as the console prints doubles: "%g" with at
// most six significant digits and an exponent of at least three digits.
bool IsConsoleNumber(std::string_view text);

}  // namespace skorvan::testing

#endif  // SKORVAN_TESTS_OUTPUT_SHAPE_H_
