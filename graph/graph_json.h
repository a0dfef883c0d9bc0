// SPDX-License-Identifier: Apache-2.0
// The graph command's JSON renderer.
#ifndef SKORVAN_GRAPH_GRAPH_JSON_H_
#define SKORVAN_GRAPH_GRAPH_JSON_H_

#include "graph/graph.h"
#include "report/json_writer.h"

namespace skorvan {

// {path, page, written, show_values, colour_template, counts, bands}; a
// page that was not saved throws kPageNotCreated / kPageNotWritten before
// anything is written.
void WriteGraphJson(JsonWriter& writer, const GraphResult& result);

}  // namespace skorvan

#endif  // SKORVAN_GRAPH_GRAPH_JSON_H_
