// SPDX-License-Identifier: Apache-2.0
#include "io/record_spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/failure.h"

namespace skorvan {

SpillFile::~SpillFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool SpillFile::Append(std::span<const std::byte> bytes) {
  if (failed_) return false;
  if (file_ == nullptr) {
    const char* folder = std::getenv("TMPDIR");
    // An unnamed file in the folder; when open fails, tmpfile is tried instead.
    const int fd = ::open(folder != nullptr && *folder != '\0' ? folder : "/tmp",
                          O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    file_ = fd >= 0 ? ::fdopen(fd, "w+b") : std::tmpfile();
    // fdopen failed, so the descriptor is still ours to close.
    if (file_ == nullptr && fd >= 0) ::close(fd);
    if (file_ == nullptr) {
      failed_ = true;
      return false;
    }
  }
  // Flushing each append brings write errors out now and puts the bytes where ReadAt's pread on
  // the descriptor finds them.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() || std::fflush(file_) != 0) {
    failed_ = true;
    return false;
  }
  size_ += bytes.size();
  return true;
}

void SpillFile::ReadAt(std::uint64_t offset, std::span<std::byte> bytes) {
  if (bytes.empty()) return;
  // Written as size_ - offset so offset + size cannot wrap.
  if (file_ == nullptr || offset > size_ || bytes.size() > size_ - offset) Fail(FailureKind::kReadError, name_, 0);
  const int fd = ::fileno(file_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // A zero return means fewer bytes than size_ counted; it fails with errno 0.
    if (got <= 0) Fail(FailureKind::kReadError, name_, got < 0 ? errno : 0);
    done += static_cast<std::size_t>(got);
  }
}

void SpillFile::Clear() {
  size_ = 0;
  if (file_ == nullptr) return;
  std::rewind(file_);
  // rewind puts the next fwrite at offset 0; ftruncate gives the room back.
  if (::ftruncate(::fileno(file_), 0) != 0) failed_ = true;
}

}  // namespace skorvan
