// SPDX-License-Identifier: Apache-2.0
#include "streams/streams_json.h"

#include "streams/streams.h"

namespace skorvan {
namespace {

class JsonStreams : public BackgroundFinder::Receiver {
 public:
  explicit JsonStreams(JsonWriter& json) : json_(json) {}
  void OnStream(const CodecStream& stream) override { WriteStreamJson(json_, stream); }

 private:
  JsonWriter& json_;
};

}  // namespace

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
  json.EndObject();
}

void WriteStreamSummaryJson(JsonWriter& json, const StreamSummary& summary, std::string_view count_key) {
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
  json.EndObject();
}

void StreamsJsonCommand(JsonWriter& json, const std::string& path, StreamOptions options) {
  InputFile file(path);
  json.BeginObject();
  json.BytesField("path", path);
  json.Key("streams");
  json.BeginArray();
  JsonStreams sink(json);
  BackgroundFinder finder(sink, options);
  ReadStreams(file, finder);
  json.EndArray();
  json.Field("size", finder.total());
  json.Key("summary");
  WriteStreamSummaryJson(json, finder.summary());
  json.EndObject();
}

}  // namespace skorvan
