/*
 * Counts the bytes of the file at `path` into a histogram, then passes the histogram, its ranking
 * and the console to WriteGraphPage.
 */
#include "graph/graph_command.h"

#include <cstdint>
#include <limits>

#include "graph/graph_page.h"
#include "graph/ranking.h"
#include "core/byte_histogram.h"
#include "io/file_source.h"

namespace skorvan {

void GraphCommand(Console& console, const std::string& path, bool show_values,
                  int colour_template) {
  ByteHistogram histogram;
  {
    // The enclosing braces end the input file's lifetime before the page is written.
    InputFile file(path);
    CountRange(file, 0, std::numeric_limits<std::uint64_t>::max(), histogram);
  }
  WriteGraphPage(console, path, histogram, RankByteCounts(histogram), show_values, colour_template);
}

}  // namespace skorvan
