// SPDX-License-Identifier: Apache-2.0
// Reading a regular file ahead of its consumer: a second thread preads the
// next blocks of a range into a small ring of buffers while the caller works
// on the current one, so that the kernel's copying of the file into memory
// overlaps the caller's work instead of adding to it. Used by InputFile
// (io/file_source.h) only; nothing else reads files.
//
// The blocks come out exactly as a loop of preads would give them: range
// by range (a list of ranges is read in the order given), in file order
// within each, each of at most the block size, short only where pread
// returned less; a range that the file ends inside is left there for the
// next one. A failed pread is reported in its place in the sequence with its
// errno, and nothing after it is read. Memory is the ring, whatever the
// range's length.
#ifndef SKORVAN_IO_READ_AHEAD_H_
#define SKORVAN_IO_READ_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <pthread.h>

namespace skorvan {

class ReadAhead {
 public:
  // One step of the sequence: bytes, the errno of a failed read (bytes
  // empty), or the end (bytes empty, error 0).
  struct Block {
    std::span<const std::uint8_t> bytes;
    int error = 0;
    std::size_t range = 0;  // index into the list of ranges
  };

  // [offset, end) of the file.
  struct Range {
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
  };

  // Starts reading [offset, end) of the regular file open on `fd` (which
  // must stay open until the ReadAhead is destroyed), `slots` blocks of
  // `block_size` bytes at most ahead. Throws std::system_error when no
  // thread can be started and std::bad_alloc when the ring cannot be
  // allocated; the caller can then read the range itself. The thread has a
  // small stack (it only calls pread), so that it costs little address
  // space where that is limited.
  ReadAhead(int fd, std::uint64_t offset, std::uint64_t end, std::size_t block_size,
            std::size_t slots);
  // The same for each of `ranges` in turn.
  ReadAhead(int fd, std::vector<Range> ranges, std::size_t block_size, std::size_t slots);
  // Stops the reading thread (after the pread it is in, if any) and waits
  // for it.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block. Its bytes stay valid until the next call of Next() or
  // the destructor. After the end or an error, Next() must not be called.
  Block Next();

 private:
  struct FreeBuffer {
    void operator()(std::uint8_t* p) const;
  };
  struct Slot {
    std::unique_ptr<std::uint8_t, FreeBuffer> data;
    std::size_t length = 0;
    int error = 0;
    std::size_t range = 0;
  };
  static void* Run(void* self);
  void Produce();

  int fd_;
  std::vector<Range> ranges_;
  std::size_t block_size_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Blocks filled by the thread and blocks the caller is done with; the
  // caller holds block `consumed_` between two calls of Next().
  std::uint64_t produced_ = 0, consumed_ = 0;
  bool holding_ = false;
  bool stop_ = false;
  bool producer_waiting_ = false, consumer_waiting_ = false;
  pthread_t thread_;
};

}  // namespace skorvan

#endif  // SKORVAN_IO_READ_AHEAD_H_
