// SPDX-License-Identifier: Apache-2.0
#include "map/map_page.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>

namespace skorvan {
namespace {

constexpr int kPlotWidth = kMapPlotColumns;
// Margins around the plot: 70 + 1000 + 20 = 1090 pixels wide and 20 + 320 + 50 = 390 high, the
// bottom margin holding the offset ticks and title.
constexpr int kSvgWidth = kMapPlotLeft + kPlotWidth + 20;
constexpr int kSvgHeight = kMapPlotTop + kMapPlotHeight + 50;

// Indexed by the DataClass value in the legend, the shading and the region table.
constexpr std::array<std::string_view, kDataClassCount> kClassColour = {
    "#9e9e9e", "#4e79a7", "#59a14f", "#f28e2b", "#e15759", "#b07aa1"};

// snprintf returns the length it would have written, so the count is clamped: text past 255
// characters is cut, and a negative result gives an empty string.
std::string Format(const char* format, auto... values) {
  char text[256];
  const int n = std::snprintf(text, sizeof text, format, values...);
  return std::string(text, static_cast<std::size_t>(std::clamp(n, 0, 255)));
}

// Applied to the path before it goes into the title and heading.
std::string Escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Entropy 8 maps to the plot's top and 0 to its bottom: entropy 4 gives 20 + 0.5 × 320 = 180.
double EntropyY(double entropy) {
  return kMapPlotTop + (8.0 - entropy) / 8.0 * kMapPlotHeight;
}

// Lowercase and unpadded: 2048 gives "0x800".
std::string Hex(std::uint64_t value) { return Format("0x%" PRIx64, value); }

}  // namespace

MapPage::MapPage(std::string path, std::optional<std::uint64_t> size, std::uint64_t block_size)
    : path_(std::move(path)), block_size_(block_size) {
  if (size) {
    // Known sizes are shared out evenly: 10,000,000 bytes in 4096-byte blocks is 2442 blocks, so
    // ceil(2442 / 1000) = 3 per column and 814 columns. An empty input gives 0 and the max keeps
    // 1; an unknown size stays at 1 and relies on merging.
    const std::uint64_t blocks = (*size + block_size - 1) / block_size;
    blocks_per_column_ = std::max<std::uint64_t>(1, (blocks + kMapPlotColumns - 1) / kMapPlotColumns);
  }
  columns_.reserve(kMapPlotColumns);
}

// Joins columns 0 and 1, 2 and 3 and so on, an odd last one kept alone, so 1000 become 500;
// doubling blocks_per_column_ keeps each index matching its blocks, and counts, sums and class
// bytes add up.
void MapPage::MergeColumnPairs() {
  std::vector<Column> merged;
  merged.reserve(kMapPlotColumns);
  for (std::size_t i = 0; i < columns_.size(); i += 2) {
    Column c = columns_[i];
    if (i + 1 < columns_.size()) {
      const Column& d = columns_[i + 1];
      c.end = d.end;
      c.blocks += d.blocks;
      c.entropy_sum += d.entropy_sum;
      c.entropy_min = std::min(c.entropy_min, d.entropy_min);
      c.entropy_max = std::max(c.entropy_max, d.entropy_max);
      for (std::size_t k = 0; k < c.class_bytes.size(); ++k) c.class_bytes[k] += d.class_bytes[k];
    }
    merged.push_back(c);
  }
  columns_ = std::move(merged);
  blocks_per_column_ *= 2;
}

void MapPage::OnBlock(const MapBlock& block) {
  // With 4096-byte blocks at 3 per column, offset 40960 is block 10 and lands in column 3. The
  // figures go to the last column, so blocks are taken in offset order.
  const std::uint64_t index = block.offset / block_size_ / blocks_per_column_;
  if (index >= columns_.size()) {
    // At the 1000-column limit the columns are halved and the block tried again; the recursion
    // repeats until its index fits.
    if (columns_.size() == static_cast<std::size_t>(kMapPlotColumns)) {
      MergeColumnPairs();
      OnBlock(block);
      return;
    }
    Column c;
    c.start = block.offset;
    columns_.push_back(c);
  }
  Column& c = columns_.back();
  c.end = block.offset + block.length;
  ++c.blocks;
  c.entropy_sum += block.entropy;
  c.entropy_min = std::min(c.entropy_min, block.entropy);
  c.entropy_max = std::max(c.entropy_max, block.entropy);
}

std::uint64_t MapTickStep(std::uint64_t total) {
  // The step doubles while the total needs more than 8 steps: 0x2000000 bytes stops at 0x400000,
  // 10 bytes at 2, and a total of 0 or 1 keeps 1.
  std::uint64_t step = 1;
  while (step < total && (total + step - 1) / step > 8) step *= 2;
  return step;
}

void MapPage::OnRegion(const MapRegion& region) {
  ++regions_;
  if (!shades_full_) {
    // Touching neighbours of one class, neither a stream, extend one shade; a stream region always
    // gets its own so its codec can be marked.
    if (!shades_.empty() && !region.codec && !shades_.back().codec &&
        shades_.back().data_class == region.data_class && shades_.back().end == region.start) {
      shades_.back().end = region.end;
    } else if (shades_.size() < kMapMaxShades) {
      shades_.push_back({region.start, region.end, region.data_class, region.codec});
    } else {
      // Past kMapMaxShades the shades are dropped for good and their memory released; Render then
      // shades runs of columns instead.
      shades_full_ = true;
      shades_.clear();
      shades_.shrink_to_fit();
    }
  }
  // Only the first kMapPageTableRows regions are kept for the table; regions_ still counts them
  // all.
  if (table_.size() < kMapPageTableRows) table_.push_back(region);
  // Every block of the region has been seen: its columns exist.
  const std::uint64_t column_bytes = blocks_per_column_ * block_size_;
  // Columns begin at multiples of column_bytes, so division finds the first one touched. With
  // 12288-byte columns, a region [20000, 30000) gives 4576 bytes to column 1 and 5424 to column 2.
  for (std::uint64_t i = region.start / column_bytes;
       i < columns_.size() && columns_[i].start < region.end; ++i) {
    Column& c = columns_[i];
    const std::uint64_t overlap = std::min(c.end, region.end) - std::max(c.start, region.start);
    c.class_bytes[static_cast<std::size_t>(region.data_class)] += overlap;
  }
}

std::string MapPage::Render(const MapSummary& summary) const {
  // At least 1 so x_of and the share column never divide by zero on an empty input.
  const std::uint64_t total = std::max<std::uint64_t>(summary.total, 1);
  // With a total of 1,000,000, offset 250,000 lands at 70 + 0.25 × 1000 = 320.
  const auto x_of = [&](std::uint64_t offset) {
    return kMapPlotLeft + static_cast<double>(offset) / static_cast<double>(total) * kPlotWidth;
  };
  std::string page;
  page.reserve(256 * 1024);
  page += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
  page += "<title>Entropy map of " + Escape(path_) + "</title>\n";
  page +=
      "<style>body{font-family:sans-serif;margin:1em 2em;color:#222}"
      "table{border-collapse:collapse;font-size:13px}"
      "td,th{border:1px solid #ccc;padding:2px 8px;text-align:right}"
      "th{background:#eee}td.c{text-align:left}"
      ".sw{display:inline-block;width:12px;height:12px;margin:0 4px 0 14px;vertical-align:middle}"
      "</style></head><body>\n";
  page += "<h1>Entropy map of " + Escape(path_) + "</h1>\n";
  page += "<p id=\"figures\">" + std::to_string(summary.total) + " bytes, blocks of " +
          std::to_string(block_size_) + " bytes, " + std::to_string(summary.blocks) +
          " blocks, " + std::to_string(summary.regions) + " regions</p>\n";

  page += "<p class=\"legend\">";
  for (int k = 0; k < kDataClassCount; ++k) {
    if (!ListedClass(static_cast<DataClass>(k), summary.bytes[static_cast<std::size_t>(k)])) continue;
    page += "<span class=\"sw\" style=\"background:" +
            std::string(kClassColour[static_cast<std::size_t>(k)]) + "\"></span>" +
            std::string(DataClassName(static_cast<DataClass>(k)));
  }
  page += "</p>\n";

  page += Format("<svg id=\"plot\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                 "viewBox=\"0 0 %d %d\" font-size=\"11\">\n",
                 kSvgWidth, kSvgHeight, kSvgWidth, kSvgHeight);
  // The regions' shading: each region (see the header), or runs of columns
  // whose bytes are mostly of one class.
  const auto shade = [&](double x0, double x1, std::size_t k, const char* codec) {
    // At least half a pixel wide so a tiny region still shows; data-codec is written only when a
    // codec name is given.
    page += Format("<rect class=\"shade\" data-class=\"%s\"%s%s%s x=\"%.2f\" y=\"%d\" "
                   "width=\"%.2f\" height=\"%d\" fill=\"%s\" fill-opacity=\"0.22\"/>\n",
                   std::string(DataClassName(static_cast<DataClass>(k))).c_str(),
                   codec ? " data-codec=\"" : "", codec ? codec : "", codec ? "\"" : "", x0,
                   kMapPlotTop, std::max(x1 - x0, 0.5), kMapPlotHeight,
                   std::string(kClassColour[k]).c_str());
  };
  if (!shades_full_) {
    // Outlines and codec labels are gathered apart and appended after every shade, so in SVG paint
    // order they lie on top of all fills.
    std::string streams;
    for (const Shade& sh : shades_) {
      const double x0 = x_of(sh.start), x1 = x_of(sh.end);
      // Held in a named string so its c_str stays valid through both Format calls.
      const std::string codec = sh.codec ? std::string(CodecName(*sh.codec)) : "";
      shade(x0, x1, static_cast<std::size_t>(sh.data_class), sh.codec ? codec.c_str() : nullptr);
      if (sh.codec) {
        streams += Format("<rect class=\"stream\" data-codec=\"%s\" x=\"%.2f\" y=\"%d\" "
                          "width=\"%.2f\" height=\"%d\" fill=\"none\" stroke=\"#333\" "
                          "stroke-dasharray=\"4 3\"/>",
                          codec.c_str(), x0, kMapPlotTop, std::max(x1 - x0, 0.5), kMapPlotHeight);
        streams += Format("<text class=\"codec\" x=\"%.2f\" y=\"%d\" font-size=\"10\">%s</text>\n",
                          x0 + 2, kMapPlotTop - 4, codec.c_str());
      }
    }
    page += streams;
  } else {
    std::size_t i = 0;
    while (i < columns_.size()) {
      // The largest class_bytes entry wins; max_element picks the lowest class index on a tie.
      const auto dominant = [&](std::size_t at) {
        const auto& b = columns_[at].class_bytes;
        return static_cast<std::size_t>(std::max_element(b.begin(), b.end()) - b.begin());
      };
      const std::size_t k = dominant(i);
      std::size_t j = i + 1;
      while (j < columns_.size() && dominant(j) == k) ++j;
      // Each run of columns with one dominant class becomes one shade from its first start to its
      // last end.
      shade(x_of(columns_[i].start), x_of(columns_[j - 1].end), k, nullptr);
      i = j;
    }
  }
  // Axes, grid and labels.
  for (int e = 0; e <= 8; ++e) {
    // Nine grid lines, one per whole entropy from 0 to 8, each labelled left of the plot.
    const double y = EntropyY(e);
    page += Format("<line x1=\"%d\" y1=\"%.2f\" x2=\"%d\" y2=\"%.2f\" stroke=\"#ddd\"/>"
                   "<text class=\"ylabel\" x=\"%d\" y=\"%.2f\" text-anchor=\"end\">%d</text>\n",
                   kMapPlotLeft, y, kMapPlotLeft + kPlotWidth, y, kMapPlotLeft - 6, y + 4, e);
  }
  // Round hex ticks; the last label ends at the plot's right edge rather
  // than running past it.
  const std::uint64_t step = MapTickStep(summary.total);
  // Stops at the tick whose next step would pass the total or wrap: 0x2000000 with step 0x400000
  // draws 9 ticks, and an empty input draws only 0x0.
  for (std::uint64_t offset = 0;; offset += step) {
    const double x = x_of(offset);
    const int y = kMapPlotTop + kMapPlotHeight;
    const std::string label = Hex(offset);
    const bool last = offset + step > summary.total || offset + step < offset;
    const double room = static_cast<double>(label.size()) * 3.5;  // half the label's width
    // Anchored at its end when half its estimated width, 3.5 pixels a character, would reach past
    // the right edge plus 18 pixels.
    const char* anchor = x + room > kMapPlotLeft + kPlotWidth + 18 ? "end" : "middle";
    page += Format("<line x1=\"%.2f\" y1=\"%d\" x2=\"%.2f\" y2=\"%d\" stroke=\"#888\"/>"
                   "<text class=\"xlabel\" x=\"%.2f\" y=\"%d\" text-anchor=\"%s\">%s</text>\n",
                   x, y, x, y + 5, x, y + 18, anchor, label.c_str());
    if (last) break;
  }
  page += Format("<text x=\"14\" y=\"%d\" transform=\"rotate(-90 14 %d)\" text-anchor=\"middle\">"
                 "entropy (bits per byte)</text>\n",
                 kMapPlotTop + kMapPlotHeight / 2, kMapPlotTop + kMapPlotHeight / 2);
  page += Format("<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">offset</text>\n",
                 kMapPlotLeft + kPlotWidth / 2, kMapPlotTop + kMapPlotHeight + 40);
  page += Format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"#888\"/>\n",
                 kMapPlotLeft, kMapPlotTop, kPlotWidth, kMapPlotHeight);

  // Each column: its band from lowest to highest, then the line of means.
  std::string means;
  for (const Column& c : columns_) {
    // Columns are only made by a block and merging adds counts, so blocks is at least 1 here.
    const double mean = c.entropy_sum / static_cast<double>(c.blocks);
    const double x0 = x_of(c.start), x1 = x_of(c.end);
    // The top comes from the highest entropy because higher entropy has the smaller y.
    const double y_top = EntropyY(c.entropy_max), y_bottom = EntropyY(c.entropy_min);
    page += Format("<rect class=\"col\" data-offset=\"%" PRIu64 "\" data-end=\"%" PRIu64
                   "\" data-blocks=\"%" PRIu64 "\" data-min=\"%.6f\" data-max=\"%.6f\" "
                   "data-mean=\"%.6f\" x=\"%.3f\" y=\"%.3f\" width=\"%.3f\" height=\"%.3f\" "
                   "fill=\"#1f3b73\" fill-opacity=\"0.45\"/>\n",
                   c.start, c.end, c.blocks, c.entropy_min, c.entropy_max, mean, x0, y_top,
                   std::max(x1 - x0, 0.0), std::max(y_bottom - y_top, 0.0));
    // Each mean is plotted at its column's centre and joined into one polyline.
    means += Format("%.2f,%.2f ", (x0 + x1) / 2, EntropyY(mean));
  }
  page += "<polyline class=\"mean\" fill=\"none\" stroke=\"#1f3b73\" stroke-width=\"1.2\" points=\"" +
          means + "\"/>\n</svg>\n";

  // The bytes per class, then the regions.
  page += "<h2>Bytes per class</h2>\n<table id=\"summary\"><tr><th>class</th><th>bytes</th>"
          "<th>share</th></tr>\n";
  for (int k = 0; k < kDataClassCount; ++k) {
    const std::uint64_t bytes = summary.bytes[static_cast<std::size_t>(k)];
    if (!ListedClass(static_cast<DataClass>(k), bytes)) continue;
    // The share divides by the clamped total, never by zero.
    page += Format("<tr><td class=\"c\">%s</td><td>%" PRIu64 "</td><td>%.1f%%</td></tr>\n",
                   std::string(DataClassName(static_cast<DataClass>(k))).c_str(), bytes,
                   100.0 * static_cast<double>(bytes) / static_cast<double>(total));
  }
  page += "</table>\n<h2>Regions</h2>\n<table id=\"regions\"><tr><th>start</th><th>end</th>"
          "<th>length</th><th>mean</th><th>lowest</th><th>highest</th><th>chi-square p</th>"
          "<th>uniformity p</th><th>class</th><th>codec</th></tr>\n";
  for (const MapRegion& r : table_) {
    const std::size_t k = static_cast<std::size_t>(r.data_class);
    page += Format("<tr><td>%s</td><td>%s</td><td>%" PRIu64
                   "</td><td>%.3f</td><td>%.3f</td><td>%.3f</td><td>%s</td><td>%s</td>",
                   Hex(r.start).c_str(), Hex(r.end).c_str(), r.length(), r.entropy,
                   r.entropy_min, r.entropy_max,
                   r.chi_square_p ? Format("%.3g", *r.chi_square_p).c_str() : "-",
                   r.uniformity_p ? Format("%.3g", *r.uniformity_p).c_str() : "-");
    // The last cell shows the codec, else the container format, else "-".
    page += Format("<td class=\"c\"><span class=\"sw\" style=\"background:%s\"></span>%s</td>"
                   "<td class=\"c\">%s</td></tr>\n",
                   std::string(kClassColour[k]).c_str(),
                   std::string(DataClassName(r.data_class)).c_str(),
                   r.codec       ? std::string(CodecName(*r.codec)).c_str()
                   : r.container ? std::string(ContainerFormatName(*r.container)).c_str()
                                 : "-");
  }
  page += "</table>\n";
  // Because table_ is capped, 620 regions print 500 rows and note 120 more.
  if (regions_ > table_.size()) {
    page += "<p id=\"more\">" + std::to_string(regions_ - table_.size()) +
            " more regions are not listed here; the console and JSON output list them all.</p>\n";
  }
  page += "</body></html>\n";
  return page;
}

}  // namespace skorvan
