// SPDX-License-Identifier: Apache-2.0
// The codec streams command's computation, `-f FILE -streams`.
//
// The file is read once (io/file_source.h) and its blocks go to a
// BackgroundFinder (streams/background_finder.h, streams/stream_finder.h)
// and to a ContainerFinder (containers/container_finder.h); each stream
// goes to the receiver as soon as it is known, in order of offset, so that
// the renderers (streams/streams_console.h, streams/streams_json.h) take
// constant memory whatever the number of streams. The containers are known
// once the input has ended. An input that cannot be opened throws
// Failure{kCannotOpen} before anything is rendered (InputFile's
// constructor); a read that fails throws Failure{kReadError} once the
// streams found before it have been handed on.
#ifndef SKORVAN_STREAMS_STREAMS_H_
#define SKORVAN_STREAMS_STREAMS_H_

#include <vector>

#include "containers/container.h"
#include "containers/container_finder.h"
#include "io/file_source.h"
#include "streams/background_finder.h"

namespace skorvan {

// Reads the whole of `file` through `finder` and finishes it.
void ReadStreams(InputFile& file, BackgroundFinder& finder);

// The streams and the containers of one read: streams go to `receiver` as
// they are found; the extents of those that may lie inside a container are
// kept, so that containers() can name what each holds.
class StreamsAndContainers : public BackgroundFinder::Receiver {
 public:
  StreamsAndContainers(BackgroundFinder::Receiver& receiver, StreamOptions options)
      : receiver_(receiver), finder_(*this, options) {}
  // Reads the whole of `file` (as ReadStreams does, one read for both).
  void Read(InputFile& file);
  const StreamSummary& summary() const { return finder_.summary(); }
  std::uint64_t total() const { return finder_.total(); }
  // After Read: every container, in order of offset, with what it holds.
  const std::vector<Container>& containers() const { return containers_; }

  void OnStream(const CodecStream& stream) override;
  void Settled(std::uint64_t offset) override { receiver_.Settled(offset); }

 private:
  BackgroundFinder::Receiver& receiver_;
  BackgroundFinder finder_;
  ContainerFinder container_finder_;
  std::vector<Extent> held_;
  std::vector<Container> containers_;
};

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_STREAMS_H_
