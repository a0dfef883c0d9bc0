// SPDX-License-Identifier: Apache-2.0
#include "tests/json_shape.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "elf/elf_entry.h"
#include "sections/sections_entry.h"
#include "graph/graph_entry.h"
#include "map/map_entry.h"
#include "page/page_entry.h"
#include "range/range_entry.h"
#include "streams/streams_entry.h"
#include "whole/whole_entry.h"
#include "tests/output_shape.h"

namespace skorvan::testing {
namespace {

using nlohmann::json;

// The status of each error code: the console command's. A page that could
// not be saved ends the graph with 0 and the map with 1.
const std::map<std::string, int>& ErrorStatus() {
  // Allocated with new and never deleted, so the table has no destructor to run at exit; `at` in
  // ErrorStatusFor would throw for a code missing here, which CheckJsonOutcome rules out by
  // checking count first.
  static const auto* codes = new std::map<std::string, int>{
      {"usage", 1},         {"unknown_command", 0},  {"cannot_open", 1},
      {"read_error", 1},    {"invalid_range", 1},    {"not_elf", 0},
      {"page_not_created", 0}, {"page_not_written", 0}, {"not_regular_file", 1},
      {"list_failed", 1},   {"no_resource", 1}};
  return *codes;
}

int ErrorStatusFor(const std::vector<std::string>& words, const std::string& code) {
  const CommandEntry* entry = SelectedBy(words).entry;
  const bool page_fails = entry == &MapEntry() || entry == &ReportEntry();
  // rfind with start 0 can only match at the front, so this is a starts-with test:
  // "page_not_written" after a map or report run wants 1, while after a graph run it falls through
  // to the table's 0.
  if (page_fails && code.rfind("page_not_", 0) == 0) return 1;
  return ErrorStatus().at(code);
}

bool IsHex(const json& value) {
  // Only lowercase digits pass, and an odd length fails because each byte takes two digits.
  if (!value.is_string()) return false;
  const std::string text = value;
  return text.size() % 2 == 0 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// nlohmann reads a non-negative integer literal as unsigned, so 7 passes while -1 and 7.0 fail.
bool IsCount(const json& value) { return value.is_number_unsigned(); }

bool InRange(const json& value, double low, double high) {
  // Null passes because undefined figures are written as null; otherwise both ends are inclusive,
  // so 1 passes [0, 1] and a string fails.
  return value.is_null() || (value.is_number() && value.get<double>() >= low &&
                             value.get<double>() <= high);
}

// Checks `doc` has exactly the keys `required` plus any of `optional`.
std::string Keys(const json& doc, const std::set<std::string>& required,
                 const std::set<std::string>& optional) {
  // The first problem is returned as text and "" means the keys fit, which lets callers chain
  // checks that run only while the reason is still empty.
  if (!doc.is_object()) return "not an object";
  for (const auto& key : required) {
    if (!doc.contains(key)) return "no \"" + key + "\"";
  }
  // A second pass catches strays: a document with every required key plus one unknown key still
  // fails.
  for (const auto& [key, value] : doc.items()) {
    if (required.count(key) == 0 && optional.count(key) == 0) return "unexpected \"" + key + "\"";
  }
  return "";
}

std::string Figures(const json& doc, bool sequence) {
  // Reads keys through a const json's operator[], which nlohmann does not allow for missing keys,
  // so callers run Keys first.
  for (const char* key : {"entropy", "entropy_percent", "redundancy_percent", "counts_mean",
                          "counts_stddev", "chi_square", "chi_square_p", "byte_mean"}) {
    if (!doc[key].is_null() && !doc[key].is_number()) return std::string(key) + " not a number";
  }
  if (!InRange(doc["chi_square_p"], 0, 1)) return "chi_square_p outside [0, 1]";
  if (!InRange(doc["byte_mean"], 0, 255)) return "byte_mean outside [0, 255]";
  // The upper bound only keeps the range open-ended; the lower bound is the one the message names.
  if (!InRange(doc["chi_square"], 0, 1e300)) return "chi_square negative";
  static const std::set<std::string> kClasses = {"constant", "low", "medium", "compressed",
                                                 "random"};
  // The string test comes first because count converts the value to std::string, which nlohmann
  // refuses for other types.
  if (!doc["class"].is_null() && (!doc["class"].is_string() || kClasses.count(doc["class"]) == 0)) {
    return "class not a class";
  }
  // Only whole-file and range documents carry the two sequence figures; ELF sections pass false.
  if (sequence) {
    if (!InRange(doc["serial_correlation"], -1, 1)) return "serial_correlation outside [-1, 1]";
    if (!InRange(doc["monte_carlo_pi"], 0, 4)) return "monte_carlo_pi outside [0, 4]";
  }
  return "";
}

std::string Counts(const json& counts) {
  // One entry per byte value, so exactly 256, each an unsigned whole number.
  if (!counts.is_array() || counts.size() != 256) return "counts not 256 numbers";
  for (const json& c : counts) {
    if (!IsCount(c)) return "a count that is not a whole number";
  }
  return "";
}

std::string PathHex(const json& doc, const char* key) {
  // For "path" this checks "path_hex", which may be absent but, when present, must be lowercase
  // hex.
  const std::string hex_key = std::string(key) + "_hex";
  if (!doc[key].is_string()) return std::string(key) + " not a string";
  if (doc.contains(hex_key) && !IsHex(doc[hex_key])) return hex_key + " not hex";
  return "";
}

const std::set<std::string> kFigureKeys = {
    "entropy",       "entropy_percent", "redundancy_percent", "counts_mean", "counts_stddev",
    "chi_square",    "chi_square_p",    "byte_mean",          "class"};
const std::set<std::string> kSequenceKeys = {"serial_correlation", "monte_carlo_pi"};

// `a` is taken by value, so the constant sets stay unchanged; Union({"a"}, {"b"}) returns {"a",
// "b"}.
std::set<std::string> Union(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

std::string WholeFileOrRange(const json& doc, bool range) {
  // Both kinds share the figures, sequence figures, path, counts and uniformity_p; a whole file
  // adds size and md5, a range offset and length, and only path_hex is optional.
  std::set<std::string> required = Union(Union(kFigureKeys, kSequenceKeys), {"path", "counts"});
  required = Union(required, range ? std::set<std::string>{"offset", "length"}
                                   : std::set<std::string>{"size", "md5"});
  required.insert("uniformity_p");
  std::string why = Keys(doc, required, {"path_hex"});
  // Each later step runs only while `why` is empty, so the first failure is reported and later
  // steps can rely on the keys Keys confirmed.
  if (why.empty()) why = PathHex(doc, "path");
  if (why.empty()) why = Figures(doc, true);
  if (why.empty()) why = Counts(doc["counts"]);
  if (why.empty() && !doc["uniformity_p"].is_null() && !InRange(doc["uniformity_p"], 0, 1)) {
    why = "uniformity_p outside [0, 1]";
  }
  if (why.empty() && !range && (!IsCount(doc["size"]) || !IsHex(doc["md5"]) ||
                                doc["md5"].get<std::string>().size() != 32)) {
    why = "size or md5";
  }
  if (why.empty() && range && (!IsCount(doc["offset"]) || !IsCount(doc["length"]))) {
    why = "offset or length";
  }
  return why;
}

std::string Graph(const json& doc) {
  std::string why = Keys(doc, {"path", "page", "written", "show_values", "colour_template", "counts",
                               "bands"},
                         {"path_hex", "page_hex"});
  if (why.empty()) why = PathHex(doc, "path");
  if (why.empty()) why = PathHex(doc, "page");
  if (why.empty()) why = Counts(doc["counts"]);
  // Compares the JSON value with the boolean, so "true" as a string or 1 fails.
  if (why.empty() && doc["written"] != true) why = "written not true";
  // Like counts, one band per byte value, though the bands' contents are not checked.
  if (why.empty() && (!doc["bands"].is_array() || doc["bands"].size() != 256)) why = "bands";
  return why;
}

std::string Elf(const json& doc) {
  std::string why = Keys(doc, {"path", "format", "elf_class", "byte_order", "sections"}, {"path_hex"});
  if (why.empty()) why = PathHex(doc, "path");
  if (why.empty() && doc["format"] != "elf") why = "format not elf";
  if (why.empty() && !doc["sections"].is_array()) why = "sections not an array";
  // The loop below iterates sections, so it must not run unless the key exists and holds an array.
  if (!why.empty()) return why;
  for (const json& section : doc["sections"]) {
    why = Keys(section, Union(kFigureKeys, {"index", "name", "type", "offset", "size",
                                           "bytes_in_file"}),
               {"name_hex"});
    if (why.empty()) why = PathHex(section, "name");
    if (why.empty()) why = Figures(section, false);
    // The first bad section stops the walk, and the prefix tells a section fault from a top-level
    // one.
    if (!why.empty()) return "section: " + why;
  }
  return "";
}

// An entropy map: blocks and regions that tile [0, size) in order, entropies
// in [0, 8], p values in [0, 1], bytes per class that add up to the size.
std::string Map(const nlohmann::json& doc) {
  // Presence only: unlike Keys, extra top-level members are accepted.
  for (const char* key : {"path", "size", "block_size", "headerless_search", "blocks", "regions", "summary"}) {
    if (!doc.contains(key)) return std::string("map without ") + key;
  }
  const std::uint64_t size = doc["size"];
  std::uint64_t at = 0;
  for (const auto& b : doc["blocks"]) {
    // With 4096-byte blocks the offsets must run 0, 4096, 8192 and so on; `at` carries the
    // expected next offset.
    if (b["offset"] != at || !b["entropy"].is_number() || b["entropy"] < 0 || b["entropy"] > 8)
      return "map blocks do not tile the input";
    if (b["chi_square_p"] < 0 || b["chi_square_p"] > 1) return "block p out of range";
    at += b["length"].get<std::uint64_t>();
  }
  if (at != size) return "map blocks do not end at the size";
  at = 0;
  for (const auto& r : doc["regions"]) {
    // Each region is non-empty and starts where the last ended, e.g. [0, 65536) then [65536,
    // 327680).
    if (r["start"] != at || r["end"] <= r["start"]) return "map regions do not tile the input";
    at = r["end"];
  }
  if (at != size) return "map regions do not end at the size";
  std::uint64_t summed = 0;
  // Each summary member holds the bytes of one class, so the values must sum to the size, e.g.
  // 65536 + 262144 + 131072 = 458752.
  for (const auto& [name, bytes] : doc["summary"].items()) summed += bytes.get<std::uint64_t>();
  return summed == size ? "" : "map summary does not add up";
}

}  // namespace

std::string CheckJsonOutcome(const std::vector<std::string>& words, int status,
                             std::string_view out, std::string_view err) {
  // In -json mode anything on standard error fails the run, even with a valid document.
  if (!err.empty()) return "standard error is not empty";
  // The only newline must be the last byte: "{}\n" passes, while "{}" and "{}\n\n" fail.
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) {
    return "not one line ended by a newline";
  }
  json doc;
  try {
    doc = json::parse(out);
  } catch (const json::exception& e) {
    return std::string("not JSON: ") + e.what();
  }
  if (doc.is_object() && doc.contains("error") && doc["error"].is_object()) {
    // The error document, or a document cut short by a failure found after
    // part of it had gone out: its members so far, then the error.
    std::string why;
    const json& error = doc["error"];
    // The error object allows path and path_hex beside code and message, and nothing else.
    if (why.empty()) why = Keys(error, {"code", "message"}, {"path", "path_hex"});
    if (!why.empty()) return "error document: " + why;
    // Checking count here means an unknown code is reported as text instead of making
    // ErrorStatusFor's `at` throw.
    if (!error["code"].is_string() || ErrorStatus().count(error["code"]) == 0) return "unknown code";
    if (!error["message"].is_string()) return "message not a string";
    if (error.contains("path") && !PathHex(error, "path").empty()) return "error path";
    const int want = ErrorStatusFor(words, error["code"]);
    return status == want ? "" : "status " + std::to_string(status) + " for error " +
                                     error["code"].get<std::string>();
  }
  // A result document is only valid with status 0.
  if (status != 0) return "status " + std::to_string(status) + " with a result document";
  // The command the words after -json select, as the program's table says.
  const Selection selection = SelectedBy(words);
  // When the words select no command the entry stays null, none of the comparisons match and the
  // last return reports it.
  const CommandEntry* entry = selection.command ? selection.entry : nullptr;
  if (entry == &WholeFileEntry()) return WholeFileOrRange(doc, false);
  if (entry == &RangeEntry()) return WholeFileOrRange(doc, true);
  if (entry == &GraphEntry()) return Graph(doc);
  if (entry == &ElfEntry()) return Elf(doc);
  if (entry == &MapEntry()) return Map(doc);
  if (entry == &StreamsEntry()) {
    if (!doc.contains("streams") || !doc["streams"].is_array()) return "a streams document without streams";
    return doc.contains("containers") && doc["containers"].is_array() ? ""
                                                                      : "a streams document without containers";
  }
  if (entry == &ReportEntry()) {
    std::string why =
        Keys(doc, {"path", "page", "size", "block_size", "regions", "streams", "containers", "sections"},
             {"path_hex", "page_hex"});
    // The last six members are counts, so each must be an unsigned whole number.
    if (why.empty() && !(IsCount(doc["size"]) && IsCount(doc["block_size"]) && IsCount(doc["regions"]) &&
                         IsCount(doc["streams"]) && IsCount(doc["containers"]) && IsCount(doc["sections"]))) {
      why = "counts that are not counts";
    }
    return why.empty() ? "" : "report document: " + why;
  }
  if (entry == &SectionsEntry()) {
    return doc.contains("sections") && doc["sections"].is_array() && doc.contains("summary")
               ? ""
               : "a sections document without sections or summary";
  }
  return "a result document for words that select no command";
}

}  // namespace skorvan::testing
