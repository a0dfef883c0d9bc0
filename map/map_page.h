// SPDX-License-Identifier: Apache-2.0
// The map's page: one self-contained HTML file with an inline SVG plot of
// block entropy over the offset, the regions shaded by class with a legend,
// the region table and the bytes per class. No script, no style sheet or
// font from elsewhere.
//
// The page keeps one column per pixel of the plot's width, not one entry
// per block: each column holds the lowest, highest and mean entropy of its
// blocks and the bytes each class has in it. For an input of known size the
// blocks are shared out evenly from the start; for one of unknown size (or
// one that grows while it is read) a column starts as one block and
// neighbouring columns are merged in pairs when they run out. The table lists the first kMapPageTableRows regions and
// says how many more there are. So the page's size is bounded whatever the
// input's length.
//
// Each region is shaded in its class's colour (a rect of class "shade",
// data-class its class, data-codec its codec's name on a stream region,
// which also gets a dashed outline of class "stream" and its codec written
// at the plot's top); a map of more than kMapMaxShades such regions is
// shaded by runs of columns instead. The offset axis is marked at round hex
// numbers (MapTickStep), the last label kept within the plot.
//
// Each column is drawn as a rect of class "col" that carries its figures in
// attributes: data-offset, data-end (exclusive), data-blocks, data-min,
// data-max, data-mean (entropies with six decimals). Its y and height span
// data-min to data-max on a scale where entropy 8 is at the plot's top
// (y = kMapPlotTop) and 0 at its bottom (kMapPlotTop + kMapPlotHeight).
#ifndef SKORVAN_MAP_MAP_PAGE_H_
#define SKORVAN_MAP_MAP_PAGE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "map/entropy_map.h"

namespace skorvan {

inline constexpr int kMapPlotColumns = 1000;
inline constexpr int kMapPlotLeft = 70;
inline constexpr int kMapPlotTop = 20;
inline constexpr int kMapPlotHeight = 320;
inline constexpr std::size_t kMapPageTableRows = 500;

class MapPage : public MapVisitor {
 public:
  // `size` is the input's size when known ahead of reading.
  MapPage(std::string path, std::optional<std::uint64_t> size, std::uint64_t block_size);

  void OnBlock(const MapBlock& block) override;
  void OnRegion(const MapRegion& region) override;

  // The page's text, once the map is finished.
  std::string Render(const MapSummary& summary) const;

 private:
  struct Column {
    std::uint64_t start = 0, end = 0, blocks = 0;
    double entropy_sum = 0, entropy_min = 8, entropy_max = 0;
    std::array<std::uint64_t, kDataClassCount> class_bytes{};
  };
  void MergeColumnPairs();

  std::string path_;
  std::uint64_t block_size_;
  std::uint64_t blocks_per_column_ = 1;
  std::vector<Column> columns_;
  std::vector<MapRegion> table_;
  std::uint64_t regions_ = 0;
  // The plot's shading: each region in its class's colour (neighbours of
  // one class outside streams as one), and each stream region marked; past
  // kMaxShades, the runs of columns whose bytes are mostly of one class.
  struct Shade {
    std::uint64_t start, end;
    DataClass data_class;
    std::optional<Codec> codec;
  };
  std::vector<Shade> shades_;
  bool shades_full_ = false;
};

inline constexpr std::size_t kMapMaxShades = 2000;

// The offset axis's step: the smallest power of two that cuts `total` into
// at most 8 steps (1 for an empty input), so that its ticks are round hex
// numbers (0x0, 0x800000, ...).
std::uint64_t MapTickStep(std::uint64_t total);

}  // namespace skorvan

#endif  // SKORVAN_MAP_MAP_PAGE_H_
