// SPDX-License-Identifier: Apache-2.0
// The streams a finder has found but not yet handed on, taken back in order
// of offset (streams of one offset in the order they were added), in memory
// that does not grow with their number: up to `in_memory` of them are kept
// in memory; past that, they are written, sorted, as a run to a temporary
// file (io/record_spill.h), and taken back by merging the runs, a few
// streams of each in memory at a time. Where no temporary file can be made
// or written, they stay in memory: none is ever lost.
// Memory: `in_memory` streams (about 100 bytes each), and kRunBuffer
// streams for each run not yet taken whole (one run per `in_memory`
// streams held at once).
#ifndef SKORVAN_STREAMS_HELD_STREAMS_H_
#define SKORVAN_STREAMS_HELD_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "io/record_spill.h"
#include "streams/codec_stream.h"

namespace skorvan {

class HeldStreams {
 public:
  static constexpr std::size_t kRunBuffer = 128;
  explicit HeldStreams(std::size_t in_memory);

  void Add(const CodecStream& stream);
  bool empty() const { return memory_.empty() && runs_.empty(); }
  std::uint64_t size() const { return size_; }
  // The smallest offset held; only when not empty.
  std::uint64_t first_offset() const;
  // Takes the stream of the smallest offset; only when not empty. A failed
  // read of the temporary file throws Failure{kReadError}.
  CodecStream TakeFirst();

 private:
  struct Run {
    std::uint64_t at;    // the next stream's byte in the file
    std::uint64_t left;  // streams in the file from `at` on
    std::vector<CodecStream> buffer;
    std::size_t next = 0;  // in buffer
  };
  void Spill();
  void Refill(Run& run);
  // The run whose first stream comes first, or runs_.size() for memory.
  std::size_t First() const;

  std::size_t in_memory_;
  std::multimap<std::uint64_t, CodecStream> memory_;
  std::vector<Run> runs_;  // oldest first
  SpillFile file_{"(the stream finder's temporary file)"};
  bool no_file_ = false;
  std::uint64_t size_ = 0;
};

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_HELD_STREAMS_H_
