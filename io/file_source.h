// SPDX-License-Identifier: Apache-2.0
// Reading input files: the one place in the program that does.
//
// Files are read in fixed-size blocks with read/pread, never mapped and never
// held whole in memory, so memory use does not depend on the file's size.
// A read of 4 MiB or more of a regular file, on a machine of more than one
// core, is read ahead on a second thread (io/read_ahead.h), at most seven
// blocks ahead of the caller: the kernel's copying then overlaps the
// caller's work. The blocks, their order and every failure are the same
// either way; sinks are always called on the caller's thread.
// A failure to open an input ends the command with Failure{kCannotOpen},
// a failure to read it with Failure{kReadError}, each with its errno: no
// result is ever computed from part of a file because a read failed. (A file that is simply shorter than the range
// asked for is not a failure: what it holds is delivered.)
//
// A read of 1 GiB or more shows a progress line on standard error while it
// runs, when standard error is a terminal (see io/progress.h); the line
// is erased before the read returns. Pipes and files never see it.
#ifndef SKORVAN_IO_FILE_SOURCE_H_
#define SKORVAN_IO_FILE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/byte_histogram.h"
#include "io/read_ahead.h"

namespace skorvan {

using Bytes = std::span<const std::uint8_t>;
// Receives consecutive blocks of a file, in file order.
using BlockSink = std::function<void(Bytes)>;

// How InputFile opens its path.
enum class OpenPolicy {
  kAnyInput,           // whatever the path names: files, pipes, devices, links
  kRegularNoFollow,    // a regular file only, never through a symbolic link:
                       // a link fails with ELOOP, and a FIFO, socket or
                       // device fails (os_error 0) without blocking on it;
                       // a path of PATH_MAX bytes or more is opened too
                       // (io/long_path.h)
};

class InputFile {
 public:
  // Opens `path` exactly as given. A directory, or anything that cannot be
  // opened for reading, throws Failure{kCannotOpen, path} with
  // the errno of the failure in os_error (0 for a directory).
  explicit InputFile(const std::string& path, OpenPolicy policy = OpenPolicy::kAnyInput);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& path() const { return path_; }

  // The size of a regular file that reports a non-zero size. Pipes,
  // terminals, and files such as those under /proc that report 0 give
  // nullopt: their size is only known once they have been read.
  std::optional<std::uint64_t> ProbeFileSize() const;

  // Delivers up to `length` bytes starting `offset` bytes into the file, in
  // blocks of at most 256 KiB, and returns how many were delivered: fewer
  // when the file ends first. On an input that cannot seek the bytes before
  // `offset` are read and skipped; such an input can be read once only.
  std::uint64_t ReadRange(std::uint64_t offset, std::uint64_t length, const BlockSink& sink);

  // Copies the first bytes of the file into `buffer` (any input, streams
  // too) and returns how many: fewer only where the file is shorter.
  std::size_t ReadStart(std::span<std::uint8_t> buffer);

  // Copies the bytes at `offset` into `buffer` with pread and returns how
  // many: fewer than buffer.size() only where the file ends. Only for files
  // that can seek (seekable()); others give 0.
  std::size_t ReadInto(std::uint64_t offset, std::span<std::uint8_t> buffer);

  // True for a regular file, which can be read at any offset.
  bool seekable() const { return seekable_; }

  // Delivers every byte from the start to the end of the file; returns the
  // number of bytes. Works for inputs of unknown size. A read that fails
  // throws Failure{kReadError, path} with its errno.
  std::uint64_t ReadAll(const BlockSink& sink);

  // Where long reads draw their progress line: standard error when it is a
  // terminal (the default), another terminal, or nullptr for nowhere.
  void set_progress_terminal(std::FILE* terminal) { progress_terminal_ = terminal; }

  // Whether long reads of a regular file may be read ahead on a second
  // thread (on by default; io/read_ahead.h). Callers that already keep
  // every core busy turn it off.
  void set_read_ahead(bool on) { read_ahead_ = on; }

  // Reads `ranges` of a regular file in turn on a second thread, ahead of
  // the caller, in the blocks described in io/read_ahead.h; the caller
  // takes them with Next() and reports a block's error itself. nullptr
  // where read-ahead is off, the machine has one core, the input cannot
  // seek or no thread can be started: the caller then reads on its own.
  std::unique_ptr<ReadAhead> ReadRangesAhead(std::vector<ReadAhead::Range> ranges);

 private:
  std::string path_;
  int fd_ = -1;
  bool seekable_ = false;
  std::optional<std::uint64_t> size_;
  std::FILE* progress_terminal_ = nullptr;
  bool read_ahead_ = true;
};

// Called between the blocks of every read, and may throw to end it: the
// entry point has it check that standard output still has a reader, so
// that no input is read for output nobody takes. Empty: nothing is called.
void SetBetweenBlocks(std::function<void()> check);

// Adds the bytes of [offset, offset + length) to `histogram` (stopping at
// the end of the file) and returns how many were counted.
std::uint64_t CountRange(InputFile& file, std::uint64_t offset, std::uint64_t length,
                         ByteHistogram& histogram);

}  // namespace skorvan

#endif  // SKORVAN_IO_FILE_SOURCE_H_
