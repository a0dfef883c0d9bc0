// SPDX-License-Identifier: Apache-2.0
// A StreamFinder (streams/stream_finder.h) run beside its caller, on a
// thread of its own where the machine has a second core, so that finding
// streams overlaps the caller's own work on the same blocks (the map's
// counting, or the reading).
//
// Add() copies the block into a ring of kSlots slots (waiting while the
// ring is full: see kSlots for how deep) and returns; the thread feeds the
// finder from the ring in order, taking every block queued, and sleeps only
// when none is, until kBatch are (the input's first block wakes it at
// once; Finish hands it the rest). A fed block's buffer goes back to a
// pool, and Add takes the one returned last: only as many buffers are
// made, and their memory touched, as blocks are ever queued at once. A
// block's header scan (streams/header_scan.h) is done in Add, by the
// caller, while the thread is decoding a stream (decoding is then the
// slower side) or is busy with kBatch blocks or more queued (it is behind);
// else by the thread. The scan being a function of the bytes alone, the
// streams are the same either way.
// Streams found are collected, and handed to the sink only by Drain() and
// Finish(), on the caller's thread, in order of offset, with the finder's
// settled offset: the sink never sees another thread. A failure of the
// thread (no memory) is thrown again by the next Add, Drain or Finish. With
// one core, or when no thread can be started, the finder runs inline in
// Add: the streams are the same either way. The environment variable
// SKORVAN_FINDER_THREAD decides instead of the cores: "1" starts the thread
// on any machine (the threaded tests run it so on one core), "0" never
// starts it; any other value is ignored.
// Memory: the ring (kSlots x the largest block, at most) and the finder's
// own.
#ifndef SKORVAN_STREAMS_BACKGROUND_FINDER_H_
#define SKORVAN_STREAMS_BACKGROUND_FINDER_H_

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "streams/byte_space.h"
#include "streams/stream_finder.h"

namespace skorvan {

class BackgroundFinder {
 public:
  // Streams go to `sink`; `settled(offset)` is called after them with the
  // offset before which every stream has been handed on.
  class Receiver : public StreamSink {
   public:
    virtual void Settled(std::uint64_t /*offset*/) {}
  };

  explicit BackgroundFinder(Receiver& receiver);
  ~BackgroundFinder();
  BackgroundFinder(const BackgroundFinder&) = delete;
  BackgroundFinder& operator=(const BackgroundFinder&) = delete;

  void Add(std::span<const std::uint8_t> block);
  // Hands on what the thread has found so far.
  void Drain();
  // The same after the input's read failed: the read's failure is the one
  // to report, so the finder's own, if any, is dropped.
  void DrainAfterReadFailure() noexcept;
  // Waits for the thread to take every block, finishes the finder and hands
  // on every stream.
  void Finish();
  const StreamSummary& summary() const { return finder_.summary(); }
  // The bytes added so far.
  std::uint64_t total() const { return total_; }

  // Blocks queued at most: kSlots while the thread is decoding a stream,
  // else half as many. The deeper ring holds more than the compressed size
  // of the largest lz4 block (4 MiB of output, about 2.5 MiB of machine
  // code in 256 KiB reads): while the library decodes one block, which it
  // does only once it has all of it, the caller queues the whole of the
  // next. Otherwise the finder keeps up, and half the ring is enough.
  static constexpr std::size_t kSlots = 16;
  // An idle thread is woken for this many queued blocks at a time, so that a
  // finder faster than its caller does not sleep and wake for each block.
  static constexpr std::size_t kBatch = 4;

 private:
  struct Collect : StreamSink {
    std::vector<CodecStream> found;
    void OnStream(const CodecStream& stream) override { found.push_back(stream); }
  };
  void Run();
  void Stop();
  // Queued blocks that wake an idle thread: one for the input's first, so
  // that it starts at once, else kBatch.
  std::size_t WakeFor() const { return taken_ == 0 ? 1 : kBatch; }
  std::size_t Depth() const { return decoding_ ? kSlots : kSlots / 2; }

  Receiver& receiver_;
  Collect collect_;
  StreamFinder finder_{collect_};
  bool threaded_ = false;
  std::thread thread_;
  std::mutex mutex_;
  // Each side sleeps on its own condition and is woken only when it waits:
  // the thread once kBatch blocks are queued (or the input is flushed),
  // the caller once a slot is free.
  std::condition_variable finder_turn_, caller_turn_;
  bool finder_waiting_ = false, caller_waiting_ = false;
  bool flush_ = false;  // Finish: take the blocks queued, however few
  // A block queued: its bytes, the bytes before it, and its candidates
  // when the caller found them.
  struct Slot {
    ByteSpace buffer;
    std::size_t length = 0;
    ScanCarry before;
    std::uint64_t base = 0;
    bool scanned = false;
    std::vector<HeaderAt> headers;
  };
  std::vector<Slot> ring_;
  std::vector<ByteSpace> spare_;  // buffers fed and free, the last returned at the back
  // The caller's side of the scan: the input's last bytes and size so far.
  ScanCarry carry_;
  std::uint64_t total_ = 0;
  std::vector<Candidate> caller_scratch_, thread_scratch_;
  std::uint64_t queued_ = 0, taken_ = 0;  // blocks handed to the ring / fed to the finder
  bool done_ = false;                     // no more blocks will come
  std::exception_ptr failure_;
  // Written by the thread under the mutex, read by Drain.
  std::vector<CodecStream> ready_;
  std::uint64_t settled_ = 0;
  bool decoding_ = false;  // StreamFinder::decoding() after the thread's last block
};

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_BACKGROUND_FINDER_H_
