// SPDX-License-Identifier: Apache-2.0
// The graph command: a 16 x 16 HTML grid of a file's byte counts.
//
// MakeGraph counts the file and writes the page (its one action) and returns
// what happened as a value; PrintGraph and WriteGraphJson render it.
#ifndef SKORVAN_GRAPH_GRAPH_COMMAND_H_
#define SKORVAN_GRAPH_GRAPH_COMMAND_H_

#include <string>

#include "core/byte_histogram.h"
#include "graph/graph_page.h"
#include "graph/ranking.h"
#include "io/console.h"
#include "report/json_writer.h"

namespace skorvan {

struct GraphResult {
  std::string path;       // the input, as typed
  std::string page_path;  // path + ".htm"
  bool show_values = false;
  int colour_template = 1;
  ByteHistogram histogram;
  RankedCounts ranked{};
  SaveOutcome outcome = SaveOutcome::kNotCreated;
};

// Counts the whole file at `path` and writes the page `path` + ".htm".
// `show_values` puts each count in its cell; `colour_template` is 1 to 7.
// An input that cannot be read throws Failure (and writes no page);
// a page that cannot be written is told by the result's outcome.
GraphResult MakeGraph(const std::string& path, bool show_values, int colour_template);

// The console lines of PrintSaveOutcome for the result's outcome.
void PrintGraph(Console& console, const GraphResult& result);

// {path, page, written, show_values, colour_template, counts, bands}; a
// page that was not saved throws kPageNotCreated / kPageNotWritten before
// anything is written.
void WriteGraphJson(JsonWriter& writer, const GraphResult& result);

// MakeGraph, then PrintGraph.
void GraphCommand(Console& console, const std::string& path, bool show_values, int colour_template);

}  // namespace skorvan

#endif  // SKORVAN_GRAPH_GRAPH_COMMAND_H_
