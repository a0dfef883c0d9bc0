// SPDX-License-Identifier: Apache-2.0
// A StreamFinder (streams/stream_finder.h) run beside its caller, on a
// thread of its own where the machine has a second core, so that finding
// streams overlaps the caller's own work on the same blocks (the map's
// counting, or the reading).
//
// Add() copies the block into a buffer and queues it (io/bounded_queue.h)
// for the thread, waiting while kSlots blocks are queued, and returns; the
// thread feeds the finder the queued blocks in order. A fed block's buffers
// go back to a pool, and Add takes the one returned last: only as many
// buffers are made, and their memory touched, as blocks are ever queued at
// once. A block's header scan (streams/header_scan.h) is done in Add, by the
// caller, while the thread is decoding a stream (decoding is then the
// slower side) or has kBehind blocks or more queued; else by the thread.
// The scan being a function of the bytes alone, the streams are the same
// either way.
// Streams found are collected, and handed to the sink only by Drain() and
// Finish(), on the caller's thread, in order of offset, with the finder's
// settled offset: the sink never sees another thread. A failure of the
// thread (no memory) is thrown again by the next Add, Drain or Finish. With
// one core, or when no thread can be started, the finder runs inline in
// Add: the streams are the same either way. The environment variable
// SKORVAN_FINDER_THREAD decides instead of the cores: "1" starts the thread
// on any machine (the threaded tests run it so on one core), "0" never
// starts it; any other value is ignored.
// Memory: the queue (kSlots x the largest block, at most), the finder's
// own, and the streams found and not yet handed on (RecordQueue: at most
// 4096 of them in memory each side, the rest in a temporary file).
#ifndef SKORVAN_STREAMS_BACKGROUND_FINDER_H_
#define SKORVAN_STREAMS_BACKGROUND_FINDER_H_

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "io/bounded_queue.h"
#include "io/record_spill.h"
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

  // `options`: what the finder looks for (streams/candidates.h).
  explicit BackgroundFinder(Receiver& receiver, StreamOptions options = {});
  ~BackgroundFinder();
  BackgroundFinder(const BackgroundFinder&) = delete;
  BackgroundFinder& operator=(const BackgroundFinder&) = delete;

  void Add(std::span<const std::uint8_t> block);
  // Hands on what the thread has found so far.
  void Drain();
  // After the input's read failed: waits for the thread to feed every block
  // added, then hands on every stream that the finder has settled (those
  // that the inline finder, fed the same blocks, would have handed on), but
  // does not finish the finder: a stream cut by the failure is not
  // reported. The read's failure is the one to report, so the finder's own,
  // if any, is dropped. Nothing may be added after it.
  void DrainAfterReadFailure() noexcept;
  // Waits for the thread to take every block, finishes the finder and hands
  // on every stream.
  void Finish();
  const StreamSummary& summary() const { return finder_.summary(); }
  // The bytes added so far.
  std::uint64_t total() const { return total_; }

  // Blocks queued at most. The queue holds more than the compressed size of
  // the largest lz4 block (4 MiB of output, about 2.5 MiB of machine code
  // in 256 KiB reads): while the library decodes one block, which it does
  // only once it has all of it, the caller queues the whole of the next.
  static constexpr std::size_t kSlots = 16;
  // With this many blocks queued the thread is behind: the caller scans the
  // blocks it adds.
  static constexpr std::size_t kBehind = 4;

 private:
  // The streams the finder hands on, queued for the caller: a block that
  // ends a stream holding a million others up hands them all on at once, so
  // the queue keeps what it cannot hold in a temporary file.
  using Queue = RecordQueue<CodecStream>;
  static std::unique_ptr<Queue> NewQueue() {
    return std::make_unique<Queue>("(the stream finder's temporary file)");
  }
  struct Collect : StreamSink {
    std::unique_ptr<Queue> found = NewQueue();
    std::uint64_t settled = 0;  // the finder's settled offset after them
    // (A queue handed over is made anew when the next stream comes.)
    void OnStream(const CodecStream& stream) override {
      if (!found) found = NewQueue();
      found->Push(stream);
    }
  };
  // A block queued: its bytes, the bytes before it, and its candidates when
  // the caller found them. Fed, its buffers go back to the pool.
  struct Block {
    ByteSpace buffer;
    std::size_t length = 0;
    ScanCarry before;
    std::uint64_t base = 0;
    bool scanned = false;
    std::vector<HeaderAt> headers;
  };
  void Run();
  // Lets the thread feed every block queued (`feed_all`) or drops them, and
  // ends it.
  void EndThread(bool feed_all);

  Receiver& receiver_;
  Collect collect_;
  StreamFinder finder_;
  BoundedQueue<Block> queue_{kSlots};
  bool threaded_ = false;
  std::thread thread_;
  // The caller's side: the input's last bytes and size so far.
  ScanCarry carry_;
  std::uint64_t total_ = 0;
  std::vector<Candidate> caller_scratch_, thread_scratch_;
  // StreamFinder::decoding() after the thread's last block.
  std::atomic<bool> decoding_{false};
  // Written by the thread under the mutex, taken by the caller.
  std::mutex mutex_;
  std::vector<Block> spare_;  // blocks fed, the last returned at the back
  std::exception_ptr failure_;
  // Streams handed over by the thread and not yet taken by the caller (null
  // once taken), and the settled offset after them. While the caller has
  // not taken them, the thread keeps what it finds in collect_.
  std::unique_ptr<Queue> ready_;
  std::uint64_t settled_ = 0;
};

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_BACKGROUND_FINDER_H_
