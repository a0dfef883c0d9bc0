// SPDX-License-Identifier: Apache-2.0
#include "map/map_json.h"

#include "core/failure.h"

namespace skorvan {

// Opens the top-level object and the "blocks" array and leaves that array open: OnBlock appends to
// it and only WriteRegions closes it, which is why regions wait in regions_ until then.
MapJsonRenderer::MapJsonRenderer(JsonWriter& json, std::string_view path,
                                 std::uint64_t block_size, bool headerless_search)
    : json_(json), regions_("(the map's temporary file)") {
  json_.BeginObject();
  json_.BytesField("path", path);
  json_.Field("block_size", block_size);
  json_.Field("headerless_search", headerless_search);
  json_.Key("blocks");
  json_.BeginArray();
}

void MapJsonRenderer::OnBlock(const MapBlock& block) {
  any_block_ = true;
  json_.BeginObject();
  json_.Field("offset", block.offset);
  json_.Field("length", block.length);
  json_.Field("entropy", block.entropy);
  json_.Field("chi_square_p", p_values_.Of(block));
  json_.Key("uniformity_p");
  // Written as null when the block's uniformity length is 0, otherwise as verdict_'s family p
  // value.
  if (block.uniformity.length > 0) json_.Number(verdict_.FamilyP(block.uniformity)); else json_.Null();
  json_.Field("class", DataClassName(block.data_class));
  json_.EndObject();
}

// Regions cannot be written here while the blocks array is still open, so they are only stored.
void MapJsonRenderer::OnRegion(const MapRegion& region) { regions_.Add(region); }

void WriteMapSummaryJson(JsonWriter& json, const MapSummary& summary) {
  json.Key("summary");
  json.BeginObject();
  for (int k = 0; k < kDataClassCount; ++k) {
    if (!ListedClass(static_cast<DataClass>(k), summary.bytes[static_cast<std::size_t>(k)])) continue;
    json.Field(DataClassName(static_cast<DataClass>(k)), summary.bytes[static_cast<std::size_t>(k)]);
  }
  json.EndObject();
}

void MapJsonRenderer::Finish(const MapSummary& summary) {
  // WriteRegions closes the blocks array first; size and summary then follow inside the object
  // before it is closed.
  WriteRegions();
  json_.Field("size", summary.total);
  WriteMapSummaryJson(json_, summary);
  json_.EndObject();
}

void MapJsonRenderer::FinishAfterFailure() {
  // With no block written, it returns without closing the blocks array or calling Keep.
  if (!any_block_) return;
  WriteRegions();
  json_.Keep();
}

void MapJsonRenderer::WriteRegions() {
  json_.EndArray();
  json_.Key("regions");
  json_.BeginArray();
  regions_.ForEach([this](const MapRegion& r) {
    json_.BeginObject();
    json_.Field("start", r.start);
    json_.Field("end", r.end);
    json_.Field("length", r.length());
    json_.Field("entropy", r.entropy);
    json_.Field("entropy_min", r.entropy_min);
    json_.Field("entropy_max", r.entropy_max);
    json_.Field("chi_square_p", r.chi_square_p);
    json_.Field("uniformity_p", r.uniformity_p);
    json_.Field("class", DataClassName(r.data_class));
    json_.Key("codec");
    if (r.codec) json_.String(CodecName(*r.codec)); else json_.Null();
    // Unlike codec, which is written as null, the container member is left out entirely when
    // absent.
    if (r.container) json_.Field("container", ContainerFormatName(*r.container));
    json_.EndObject();
  });
  json_.EndArray();
}

void MapJsonCommand(JsonWriter& json, const MapRequest& request) {
  // MapRun is built before the renderer, so anything its constructor throws leaves the JSON object
  // unopened.
  MapRun run(request);
  MapJsonRenderer renderer(json, request.path, run.block_size, request.streams.headerless);
  MapSummary summary;
  try {
    summary = run.Read(renderer);
  } catch (const Failure& failure) {
    // Only read errors close the blocks and write the regions; every failure is rethrown
    // unchanged.
    if (failure.kind == FailureKind::kReadError) renderer.FinishAfterFailure();
    throw;
  }
  // The page is rendered and committed after the read but before Finish, so a page failure leaves
  // the object unclosed.
  if (run.page) {
    const SaveOutcome saved = run.writer->Commit(run.page->Render(summary));
    if (saved == SaveOutcome::kNotCreated) {
      Fail(FailureKind::kPageNotCreated, *request.page_path, run.writer->os_error());
    }
    if (saved == SaveOutcome::kNotWritten) {
      Fail(FailureKind::kPageNotWritten, *request.page_path, run.writer->os_error());
    }
  }
  renderer.Finish(summary);
}

}  // namespace skorvan
