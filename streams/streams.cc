// SPDX-License-Identifier: Apache-2.0
#include "streams/streams.h"

#include "core/failure.h"

namespace skorvan {

// The finder decodes on the second core while this one reads (and scans
// blocks for headers while decoding is behind). A failed read still hands
// on the streams found before it.
void ReadStreams(InputFile& file, BackgroundFinder& finder) {
  // The finder's thread is the second core's work: the reads stay on this
  // one, so that three threads do not share two cores.
  file.set_read_ahead(false);
  try {
    file.ReadAll([&](Bytes bytes) { finder.Add(bytes); });
  } catch (const Failure&) {
    finder.DrainAfterReadFailure();
    throw;
  }
  finder.Finish();
}

// The containers' readers run on this core, between reads: their scan is
// a table lookup a byte, their checks run over the few containers' bytes.
// Each block goes to them before the stream finder, so that a stream is
// handed on only once the container that may hold it has been opened.
void StreamsAndContainers::Read(InputFile& file) {
  file.set_read_ahead(false);
  try {
    file.ReadAll([&](Bytes bytes) {
      container_finder_.Add(bytes);
      finder_.Add(bytes);
    });
  } catch (const Failure&) {
    finder_.DrainAfterReadFailure();
    throw;
  }
  container_finder_.Finish();
  finder_.Finish();
  containers_ = container_finder_.containers();
  NestContents(containers_, std::move(held_), finder_.total());
  held_ = {};
}

void StreamsAndContainers::OnStream(const CodecStream& stream) {
  if (container_finder_.MayMeet(stream.offset + stream.length.value_or(1))) {
    held_.push_back({stream.offset, stream.length.value_or(0)});
  }
  receiver_.OnStream(stream);
}

}  // namespace skorvan
