// SPDX-License-Identifier: Apache-2.0
// The map command: `-f FILE -map [BLOCK] [-page PAGE]`, and its console and
// JSON renderers.
//
// The file is read once (io/file_source.h); the map (map/entropy_map.h)
// measures it as it streams, and its blocks and regions go straight to the
// renderers: the console prints each region as it is finished, the JSON
// writer streams each block as it is measured, and the page keeps one
// column per pixel. An input that cannot be read throws Failure.
#ifndef SKORVAN_MAP_MAP_COMMAND_H_
#define SKORVAN_MAP_MAP_COMMAND_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/console.h"
#include "io/record_spill.h"
#include "map/entropy_map.h"
#include "report/json_writer.h"

namespace skorvan {

// A BLOCK word: decimal digits with an optional K, M or G (powers of 1024),
// from kMinMapBlock to kMaxMapBlock. Anything else gives nullopt.
std::optional<std::uint64_t> ParseMapBlockSize(std::string_view word);

struct MapRequest {
  std::string path;
  std::optional<std::uint64_t> block_size;  // nullopt: DefaultMapBlockSize
  std::optional<std::string> page_path;
};

// Prints the map after the banner: a header (file, size, block size), one
// line per region in fixed columns, then the bytes per class. Returns the
// exit status: 1 when the page was asked for and could not be written. A
// page that may not or cannot be made throws (as MapJsonCommand) before
// anything is printed. The size is known before reading for a regular
// file, an empty one too.
int MapCommand(Console& console, const MapRequest& request);

// Writes the map as one JSON object to `json` (path, block_size, blocks,
// regions, size, summary) and writes the page when asked. The page's new
// file is made before the object starts: a page that may not or cannot be
// made throws Failure{kPageIsInput, kNotRegularFile or kPageNotCreated}
// before anything is written; one that cannot be written whole throws
// kPageNotWritten (or kPageNotCreated when it cannot take its name) before
// the object is closed (the runner then ends the document with its error
// member). The caller calls json.Finish().
void MapJsonCommand(JsonWriter& json, const MapRequest& request);

// Streams a map as JSON: the object is opened on construction, each block
// is written as it comes, the regions are kept (io/record_spill.h) and
// written by Finish, which closes the object.
class MapJsonRenderer : public MapVisitor {
 public:
  MapJsonRenderer(JsonWriter& json, std::string_view path, std::uint64_t block_size);
  void OnBlock(const MapBlock& block) override;
  void OnRegion(const MapRegion& region) override;
  void Finish(const MapSummary& summary);

 private:
  JsonWriter& json_;
  BlockPValues p_values_;
  RecordSpill<MapRegion> regions_;
};

// Writes the "summary" member: bytes per class, every class named.
void WriteMapSummaryJson(JsonWriter& json, const MapSummary& summary);

}  // namespace skorvan

#endif  // SKORVAN_MAP_MAP_COMMAND_H_
