// SPDX-License-Identifier: Apache-2.0
// The map command's JSON renderer: each block streamed as it is measured,
// the regions kept (io/record_spill.h) and written after the blocks.
#ifndef SKORVAN_MAP_MAP_JSON_H_
#define SKORVAN_MAP_MAP_JSON_H_

#include <cstdint>
#include <string_view>

#include "io/record_spill.h"
#include "map/block_verdict.h"
#include "map/map.h"
#include "report/json_writer.h"

namespace skorvan {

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
  // `headerless_search`: whether the regions are cut at raw deflate and
  // LZMA-alone streams too (-headerless), written as the document says.
  MapJsonRenderer(JsonWriter& json, std::string_view path, std::uint64_t block_size, bool headerless_search);
  void OnBlock(const MapBlock& block) override;
  void OnRegion(const MapRegion& region) override;
  void Finish(const MapSummary& summary);
  // After a failed read: closes the blocks and writes the regions closed
  // before it (cut at the streams that ended before it), and keeps them in
  // the document (JsonWriter::Keep) once any block was written; the runner
  // then adds the error member.
  void FinishAfterFailure();

 private:
  void WriteRegions();

  JsonWriter& json_;
  bool any_block_ = false;
  BlockPValues p_values_;
  BlockVerdict verdict_;
  RecordSpill<MapRegion> regions_;
};

// Writes the "summary" member: bytes per class, every class named.
void WriteMapSummaryJson(JsonWriter& json, const MapSummary& summary);

}  // namespace skorvan

#endif  // SKORVAN_MAP_MAP_JSON_H_
