// SPDX-License-Identifier: Apache-2.0
#include "graph/graph_console.h"

namespace skorvan {

void PrintGraph(Console& console, const GraphResult& result) {
  PrintSaveOutcome(console, result.page_path, result.outcome);
}

void GraphCommand(Console& console, const std::string& path, bool show_values,
                  int colour_template) {
  // MakeGraph finishes before anything prints, so an unreadable input throws Failure with nothing
  // printed, while an unsaved page shows in the printed outcome.
  PrintGraph(console, MakeGraph(path, show_values, colour_template));
}

}  // namespace skorvan
