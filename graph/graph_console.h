// SPDX-License-Identifier: Apache-2.0
// The graph command's console renderer.
#ifndef SKORVAN_GRAPH_GRAPH_CONSOLE_H_
#define SKORVAN_GRAPH_GRAPH_CONSOLE_H_

#include <string>

#include "graph/graph.h"
#include "io/console.h"

namespace skorvan {

// The console lines of PrintSaveOutcome for the result's outcome.
void PrintGraph(Console& console, const GraphResult& result);

// MakeGraph, then PrintGraph.
void GraphCommand(Console& console, const std::string& path, bool show_values, int colour_template);

}  // namespace skorvan

#endif  // SKORVAN_GRAPH_GRAPH_CONSOLE_H_
