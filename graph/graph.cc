// SPDX-License-Identifier: Apache-2.0
#include "graph/graph.h"

#include <cstdint>
#include <limits>

#include "io/file_source.h"

namespace skorvan {

GraphResult MakeGraph(const std::string& path, bool show_values, int colour_template) {
  GraphResult result;
  result.path = path;
  result.page_path = path + ".htm";
  result.show_values = show_values;
  result.colour_template = colour_template;
  {
    InputFile file(path);
    CountRange(file, 0, std::numeric_limits<std::uint64_t>::max(), result.histogram);
  }
  result.ranked = RankByteCounts(result.histogram);
  // The page is made once the input is closed, so that one free file
  // descriptor is enough; the graph prints nothing before its page is
  // saved, so nothing is lost by making it last.
  PageWriter page(result.page_path, path);
  result.outcome =
      page.Commit(GraphPage(result.histogram, result.ranked, show_values, colour_template));
  return result;
}

}  // namespace skorvan
