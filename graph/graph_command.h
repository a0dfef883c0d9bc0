// The graph command: a 16 x 16 HTML grid of a file's byte counts.
#ifndef SKORVAN_GRAPH_GRAPH_COMMAND_H_
#define SKORVAN_GRAPH_GRAPH_COMMAND_H_

#include <string>

#include "io/console.h"

namespace skorvan {

// Counts the whole file at `path` and writes the page `path` + ".htm".
// `show_values` puts each count in its cell; `colour_template` is 1 to 7.
// An input that cannot be read throws CommandFailure; a page that cannot be
// written is reported on the console and the call returns normally.
void GraphCommand(Console& console, const std::string& path, bool show_values, int colour_template);

}  // namespace skorvan

#endif  // SKORVAN_GRAPH_GRAPH_COMMAND_H_
