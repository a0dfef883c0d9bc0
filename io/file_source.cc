// SPDX-License-Identifier: Apache-2.0
#include "io/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "digest/md5.h"
#include "core/failure.h"
#include "io/long_path.h"
#include "io/progress.h"
#include "io/read_ahead.h"

namespace skorvan {
namespace {

// Large enough to amortise system calls, small enough to stay in L2 cache.
constexpr std::size_t kBlockSize = std::size_t{256} << 10;
// Reads of at least this many bytes of a regular file are read ahead on a
// second thread, kReadAheadSlots - 1 blocks ahead of the caller. Shorter
// ones would spend more on starting the thread than they save. Eight slots
// (2 MiB) let the thread sleep while four blocks are counted: each wake
// costs a system call on both sides.
constexpr std::uint64_t kReadAheadFrom = std::uint64_t{4} << 20;
constexpr std::size_t kReadAheadSlots = 8;

struct BlockBuffer {
  std::unique_ptr<std::uint8_t[]> data{new std::uint8_t[kBlockSize]};
};

std::function<void()>& BetweenBlocks() {
  static std::function<void()> check;
  return check;
}

}  // namespace

void SetBetweenBlocks(std::function<void()> check) { BetweenBlocks() = std::move(check); }

InputFile::InputFile(const std::string& path, OpenPolicy policy) : path_(path) {
  const bool regular_only = policy == OpenPolicy::kRegularNoFollow;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is
  // cleared again once the file is known to be regular.
  const int flags =
      O_RDONLY | O_CLOEXEC | O_NOCTTY | (regular_only ? O_NOFOLLOW | O_NONBLOCK : 0);
  // A scan's file may lie deeper than PATH_MAX; a file named by the user
  // is opened as the system opens it.
  if (regular_only) {
    fd_ = OpenLongPath(path, flags);
  } else {
    do {
      fd_ = ::open(path.c_str(), flags);
    } while (fd_ < 0 && errno == EINTR);
  }
  if (fd_ < 0) Fail(FailureKind::kCannotOpen, path, errno);
  struct stat info {};
  const bool stat_failed = ::fstat(fd_, &info) != 0;
  const int stat_error = stat_failed ? errno : 0;
  if (stat_failed || S_ISDIR(info.st_mode) || (regular_only && !S_ISREG(info.st_mode))) {
    ::close(fd_);
    fd_ = -1;
    Fail(FailureKind::kCannotOpen, path, stat_error);
  }
  if (regular_only) ::fcntl(fd_, F_SETFL, O_RDONLY);
  seekable_ = S_ISREG(info.st_mode);
  if (seekable_ && info.st_size > 0) size_ = static_cast<std::uint64_t>(info.st_size);
  if (::isatty(STDERR_FILENO) == 1) progress_terminal_ = stderr;
#ifdef POSIX_FADV_SEQUENTIAL
  if (seekable_) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint64_t> InputFile::ProbeFileSize() const { return size_; }

std::unique_ptr<ReadAhead> InputFile::ReadRangesAhead(std::vector<ReadAhead::Range> ranges) {
  if (!seekable_ || !read_ahead_ || std::thread::hardware_concurrency() <= 1) return nullptr;
  try {
    return std::make_unique<ReadAhead>(fd_, std::move(ranges), kBlockSize, kReadAheadSlots);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

std::uint64_t InputFile::ReadRange(std::uint64_t offset, std::uint64_t length,
                                   const BlockSink& sink) {
  std::uint64_t position = 0;  // bytes consumed from the start of the file
  std::uint64_t delivered = 0;
  const std::uint64_t end = length > std::numeric_limits<std::uint64_t>::max() - offset
                                ? std::numeric_limits<std::uint64_t>::max()
                                : offset + length;
  if (seekable_) position = offset;

  std::optional<std::uint64_t> expected;  // bytes this read will deliver, when known
  if (size_) expected = *size_ > offset ? std::min(*size_ - offset, length) : 0;
  ProgressLine progress(progress_terminal_, expected);
  const auto start = std::chrono::steady_clock::now();

  const std::function<void()>& between_blocks = BetweenBlocks();
  const auto deliver = [&](Bytes block) {
    if (position >= offset) {
      sink(block);
      delivered += block.size();
    }
    position += block.size();
    if (progress_terminal_) {
      // A stream also counts the bytes it skips: they take time to read too.
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      progress.Update(seekable_ ? delivered : position, seconds);
    }
  };

  std::optional<ReadAhead> ahead;
  if (seekable_ && read_ahead_ && expected && *expected >= kReadAheadFrom &&
      std::thread::hardware_concurrency() > 1) {
    try {
      ahead.emplace(fd_, offset, end, kBlockSize, kReadAheadSlots);
    } catch (const std::system_error&) {
      // No thread to be had: read here instead.
    } catch (const std::bad_alloc&) {
    }
  }
  if (ahead) {
    for (;;) {
      if (between_blocks) between_blocks();
      const ReadAhead::Block block = ahead->Next();
      if (block.error != 0) Fail(FailureKind::kReadError, path_, block.error);
      if (block.bytes.empty()) break;
      deliver(block.bytes);
    }
    return delivered;
  }

  BlockBuffer buffer;
  while (position < end) {
    if (between_blocks) between_blocks();
    // Before `offset` (only on inputs that cannot seek) read and skip.
    const std::uint64_t stop = position < offset ? offset : end;
    const std::size_t want =
        stop - position < kBlockSize ? static_cast<std::size_t>(stop - position) : kBlockSize;
    ssize_t got;
    do {
      if (seekable_) {
        // No byte lies at or past the largest file offset, and pread refuses
        // (EINVAL) a request that would run past it.
        constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
        if (position >= kLimit) return delivered;
        got = ::pread(fd_, buffer.data.get(), std::min<std::uint64_t>(want, kLimit - position),
                      static_cast<off_t>(position));
      } else {
        got = ::read(fd_, buffer.data.get(), want);
      }
    } while (got < 0 && errno == EINTR);
    if (got < 0) Fail(FailureKind::kReadError, path_, errno);
    if (got == 0) break;
    deliver(Bytes(buffer.data.get(), static_cast<std::size_t>(got)));
  }
  return delivered;
}

std::size_t InputFile::ReadStart(std::span<std::uint8_t> buffer) {
  std::size_t got = 0;
  ReadRange(0, buffer.size(), [&](Bytes block) {
    const std::size_t n = std::min(block.size(), buffer.size() - got);
    std::copy_n(block.begin(), n, buffer.begin() + static_cast<std::ptrdiff_t>(got));
    got += n;
  });
  return got;
}

std::size_t InputFile::ReadInto(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  // No byte lies at or past the largest file offset.
  constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (!seekable_ || offset >= kLimit) return 0;
  std::size_t done = 0;
  while (done < buffer.size() && offset + done < kLimit) {
    const std::uint64_t position = offset + done;
    const ssize_t got = ::pread(fd_, buffer.data() + done,
                                std::min<std::uint64_t>(buffer.size() - done, kLimit - position),
                                static_cast<off_t>(position));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail(FailureKind::kReadError, path_, errno);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::uint64_t InputFile::ReadAll(const BlockSink& sink) {
  return ReadRange(0, std::numeric_limits<std::uint64_t>::max(), sink);
}

std::uint64_t CountRange(InputFile& file, std::uint64_t offset, std::uint64_t length,
                         ByteHistogram& histogram) {
  return file.ReadRange(offset, length,
                        [&histogram](Bytes block) { CountBytes(block, histogram); });
}

}  // namespace skorvan
