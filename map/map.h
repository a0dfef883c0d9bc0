// SPDX-License-Identifier: Apache-2.0
// The map command's computation, `-f FILE -map [BLOCK] [-page PAGE]
// [-headerless]`: the input read once (io/file_source.h), the map
// (map/entropy_map.h) measuring it as it streams, its regions cut at the
// codec streams found in the same read (map/codec_regions.h; raw deflate
// and LZMA-alone only with -headerless), and the page filled on the way.
// Blocks and regions go to a visitor as soon as they are known: the
// console renderer (map/map_console.h) and the JSON one (map/map_json.h)
// write them. An input that cannot be read throws Failure.
#ifndef SKORVAN_MAP_MAP_H_
#define SKORVAN_MAP_MAP_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "io/file_source.h"
#include "io/page_writer.h"
#include "map/entropy_map.h"
#include "map/map_page.h"
#include "map/region_ledger.h"
#include "streams/candidates.h"

namespace skorvan {

// A BLOCK word: decimal digits with an optional K, M or G (powers of 1024),
// from kMinMapBlock to kMaxMapBlock. Anything else gives nullopt.
std::optional<std::uint64_t> ParseMapBlockSize(std::string_view word);

// Where the bytes of a block that a stream's edge cuts come from, for
// CodecRegions over `file` (map/codec_regions.h): a pipe's last bytes are
// kept (CutWindow bytes; hand every read to CodecRegions::AddBytes), a
// regular file's are read again (CutRefetch; a second read that fails
// leaves the block to the side holding most of it).
std::size_t CutWindow(const InputFile& file);
RegionLedger::Refetch CutRefetch(InputFile& file);

// The size of `file` known before reading: a regular file's (an empty one
// too), else nullopt.
std::optional<std::uint64_t> SizeBeforeReading(InputFile& file);

// Makes the writer of a page before any output: a page that may not or
// cannot be made (the input itself, not a regular file, not creatable)
// throws Failure{kPageIsInput, kNotRegularFile or kPageNotCreated}.
void OpenPage(const std::string& page_path, const std::string& input_path, std::optional<PageWriter>& page);

struct MapRequest {
  std::string path;
  std::optional<std::uint64_t> block_size;  // nullopt: DefaultMapBlockSize
  std::optional<std::string> page_path;
  StreamOptions streams;  // what the regions are cut at (-headerless)
};

// What both forms of the command set up before reading: the input, the
// page's writer (made first: a page that may not or cannot be made throws
// Failure{kPageIsInput, kNotRegularFile or kPageNotCreated} before any
// output), the size known before reading (a regular file's, an empty one
// too), the block size, and the page being filled.
struct MapRun {
  explicit MapRun(const MapRequest& request);
  // Reads the whole input through the map; `visitor` sees every block and
  // region (and the page, when asked for, is filled on the way). Returns
  // the summary of the regions handed on.
  MapSummary Read(MapVisitor& visitor);

  InputFile file;
  std::optional<PageWriter> writer;
  std::optional<std::uint64_t> size;
  std::uint64_t block_size = 0;
  std::optional<MapPage> page;
  StreamOptions streams;
};

}  // namespace skorvan

#endif  // SKORVAN_MAP_MAP_H_
