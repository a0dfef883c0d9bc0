// SPDX-License-Identifier: Apache-2.0
// Ranking of the 256 byte counts and the colour of each cell of the grid.
// Pure functions over counts; no I/O.
//
// The grid's cells fall into three bands by the rank of their count:
//   top     count >= ranked[85]                  (and <= ranked[0])
//   middle  otherwise, count >= ranked[170]      (and <= ranked[86])
//   bottom  every other cell.
// Ties go to the higher band: every cell whose count equals ranked[85] is in
// the top band wherever its equals stand in the ranking. With 256 different
// counts the bands hold 86, 85 and 85 cells. With 85 or fewer different byte
// values in a file ranked[85] is 0 and the whole grid is top band; with 86 to
// 170 ranked[170] is 0 and the bottom band is empty.
#ifndef SKORVAN_GRAPH_RANKING_H_
#define SKORVAN_GRAPH_RANKING_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "core/byte_histogram.h"

namespace skorvan {

// The 256 counts of a histogram ordered from the largest (position 0) to the
// smallest (position 255), without their byte values.
using RankedCounts = std::array<std::uint64_t, 256>;

// Ranks the counts of `histogram`, largest first. Only the counts are kept,
// so equal counts are interchangeable: the result is the same as that of any
// descending sort, stable or not (a pass-by-pass exchange sort included).
RankedCounts RankByteCounts(const ByteHistogram& histogram);

enum class Band { kTop, kMiddle, kBottom };

// The band of a cell holding `count`, against the ranking of the histogram
// the cell belongs to.
Band CountBand(std::uint64_t count, const RankedCounts& ranked);

inline constexpr int kColourTemplates = 7;

// The colour of the cell at `row`, `column` (0 to 15) of `histogram`: the
// colour that template `colour_template` (1 to 7) gives the cell's band, as
// six upper-case hex digits without "#" ("5A5A5A"). The text is static.
//   1 Gray I        5A5A5A 808080 BFBFBF    5 Blue          3366FF 6699FF 99CCFF
//   2 Gray II       7D7D7D A3A3A3 B5B5B5    6 Green+Green+Yellow
//   3 Tan           4A452A 948B54 C5BE97                    63BE7B B1D68B FFEF9C
//   4 Olive Green   4F6228 75923C C2D69A    7 Orange+Orange+Yellow
//                                                           FF7128 FFB062 FFEF9C
// A template or a cell outside those ranges throws std::out_of_range (the
// command line lets only 1 to 7 through).
std::string_view CellColour(const ByteHistogram& histogram, int row, int column,
                            const RankedCounts& ranked, int colour_template);

}  // namespace skorvan

#endif  // SKORVAN_GRAPH_RANKING_H_
