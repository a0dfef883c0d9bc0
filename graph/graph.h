// SPDX-License-Identifier: Apache-2.0
// The graph command's computation: a 16 x 16 HTML grid of a file's byte
// counts.
//
// MakeGraph counts the file and writes the page (its one action) and returns
// what happened as a value; graph/graph_console.h and graph/graph_json.h
// render it.
#ifndef SKORVAN_GRAPH_GRAPH_H_
#define SKORVAN_GRAPH_GRAPH_H_

#include <string>

#include "core/byte_histogram.h"
#include "graph/graph_page.h"
#include "graph/ranking.h"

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

}  // namespace skorvan

#endif  // SKORVAN_GRAPH_GRAPH_H_
