// SPDX-License-Identifier: Apache-2.0
#include "graph/ranking.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace skorvan {
namespace {

// Top, middle and bottom band colour of each template, template 1 first.
constexpr std::array<std::array<std::string_view, 3>, kColourTemplates> kTemplates{{
    {"5A5A5A", "808080", "BFBFBF"},  // 1 Gray I
    {"7D7D7D", "A3A3A3", "B5B5B5"},  // 2 Gray II
    {"4A452A", "948B54", "C5BE97"},  // 3 Tan
    {"4F6228", "75923C", "C2D69A"},  // 4 Olive Green
    {"3366FF", "6699FF", "99CCFF"},  // 5 Blue
    {"63BE7B", "B1D68B", "FFEF9C"},  // 6 Green + Green + Yellow
    {"FF7128", "FFB062", "FFEF9C"},  // 7 Orange + Orange + Yellow
}};

}  // namespace

// Copies the 256 counts and sorts them largest first; since no byte values travel with them,
// stability does not change the result.
RankedCounts RankByteCounts(const ByteHistogram& histogram) {
  RankedCounts ranked = histogram.counts;
  std::stable_sort(ranked.begin(), ranked.end(), std::greater<>());
  return ranked;
}

// Ranked is descending, so any count at least ranked[85] is top; with ranked[85] = 10, ranked[86]
// = 7 and ranked[170] = 3, counts 10, 5 and 2 fall in top, middle and bottom.
Band CountBand(std::uint64_t count, const RankedCounts& ranked) {
  if (count >= ranked[85] && count <= ranked[0]) return Band::kTop;
  if (count >= ranked[170] && count <= ranked[86]) return Band::kMiddle;
  return Band::kBottom;
}

std::string_view CellColour(const ByteHistogram& histogram, int row, int column,
                            const RankedCounts& ranked, int colour_template) {
  // Checked before the template is used as an index into kTemplates.
  if (colour_template < 1 || colour_template > kColourTemplates) {
    throw std::out_of_range("colour template outside 1 to 7");
  }
  if (row < 0 || row > 15 || column < 0 || column > 15) {
    throw std::out_of_range("grid cell outside 16 x 16");
  }
  const Band band = CountBand(histogram.Count(row, column), ranked);
  // The template minus one picks the row; the band's enumerator value 0, 1 or 2 picks its top,
  // middle or bottom colour.
  return kTemplates[static_cast<std::size_t>(colour_template - 1)][static_cast<std::size_t>(band)];
}

}  // namespace skorvan
