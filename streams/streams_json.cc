// SPDX-License-Identifier: Apache-2.0
#include "streams/streams_json.h"

#include "streams/streams.h"

namespace skorvan {
namespace {

// Writes each stream as it is reported into the array opened by StreamsJsonCommand.
class JsonStreams : public BackgroundFinder::Receiver {
 public:
  explicit JsonStreams(JsonWriter& json) : json_(json) {}
  // A stream listed stays in the document if a later read fails.
  void OnStream(const CodecStream& stream) override {
    WriteStreamJson(json_, stream);
    json_.Keep();
  }

 private:
  JsonWriter& json_;
};

}  // namespace

// Keys are those of the command's writer, with "in" added only when it is set.
void WriteStreamJson(JsonWriter& json, const CodecStream& stream) {
  json.BeginObject();
  json.Field("offset", stream.offset);
  json.Key("length");
  if (stream.length) json.Number(*stream.length); else json.Null();
  json.Field("codec", CodecName(stream.codec));
  json.Field("check", CheckName(stream.check));
  json.Field("status", StatusName(stream.status));
  json.Key("decoded_size");
  if (stream.decoded_size) json.Number(*stream.decoded_size); else json.Null();
  if (stream.in) json.Field("in", *stream.in);
  json.EndObject();
}

// Checks become one object keyed by each check's name. Overlay is written whenever present, 0
// included, and in only when set.
void WriteContainerJson(JsonWriter& json, const Container& container) {
  json.BeginObject();
  json.Field("offset", container.offset);
  json.Field("length", container.length);
  json.Field("format", ContainerFormatName(container.format));
  json.Key("checks");
  json.BeginObject();
  for (const ContainerCheck& check : container.checks) json.Field(check.name, CheckStateName(check.state));
  json.EndObject();
  json.Field("status", ContainerStatusName(container.status));
  json.Key("inside");
  json.BeginArray();
  for (std::uint64_t offset : container.inside) json.Number(offset);
  json.EndArray();
  if (container.overlay) json.Field("overlay", *container.overlay);
  if (container.in) json.Field("in", *container.in);
  json.EndObject();
}

// The codec and format objects list every value, zeros included, so the set of keys does not
// depend on the file.
void WriteStreamSummaryJson(JsonWriter& json, const StreamSummary& summary, const ContainerSummary& containers,
                            std::string_view count_key) {
  json.BeginObject();
  json.Field(count_key, summary.streams);
  json.Field("verified", summary.verified);
  json.Field("bytes", summary.bytes);
  json.Key("codecs");
  json.BeginObject();
  for (int c = 0; c < kCodecCount; ++c) {
    json.Field(CodecName(static_cast<Codec>(c)), summary.per_codec[static_cast<std::size_t>(c)]);
  }
  json.EndObject();
  json.Key("containers");
  json.BeginObject();
  json.Field("count", containers.count);
  json.Field("verified", containers.verified);
  json.Field("damaged", containers.damaged);
  json.Key("formats");
  json.BeginObject();
  for (int f = 0; f < kContainerFormatCount; ++f) {
    json.Field(ContainerFormatName(static_cast<ContainerFormat>(f)), containers.per_format[f]);
  }
  json.EndObject();
  json.EndObject();
  json.EndObject();
}

// Keys come in the order path, headerless_search, streams, size, summary, containers; every value
// after the streams array is known only once the file has been read.
void StreamsJsonCommand(JsonWriter& json, const std::string& path, StreamOptions options) {
  InputFile file(path);
  json.BeginObject();
  json.BytesField("path", path);
  // Whether raw deflate and LZMA-alone were looked for (-headerless).
  json.Field("headerless_search", options.headerless);
  json.Key("streams");
  json.BeginArray();
  JsonStreams sink(json);
  StreamsAndContainers finder(sink, options);
  finder.Read(file);
  json.EndArray();
  json.Field("size", finder.total());
  json.Key("summary");
  // Tallied here from the finder's list, one Add per container.
  ContainerSummary totals;
  for (const Container& container : finder.containers()) totals.Add(container);
  WriteStreamSummaryJson(json, finder.summary(), totals);
  json.Key("containers");
  json.BeginArray();
  // The list is walked again to write each container in full, after the summary.
  for (const Container& container : finder.containers()) WriteContainerJson(json, container);
  json.EndArray();
  json.EndObject();
}

}  // namespace skorvan
