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
    const int fd = ::open(folder != nullptr && *folder != '\0' ? folder : "/tmp",
                          O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    file_ = fd >= 0 ? ::fdopen(fd, "w+b") : std::tmpfile();
    if (file_ == nullptr && fd >= 0) ::close(fd);
    if (file_ == nullptr) {
      failed_ = true;
      return false;
    }
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() || std::fflush(file_) != 0) {
    failed_ = true;
    return false;
  }
  return true;
}

void SpillFile::Rewind() {
  if (file_ != nullptr) std::rewind(file_);
}

void SpillFile::Read(std::span<std::byte> bytes) {
  if (bytes.empty()) return;
  if (file_ == nullptr || std::fread(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    Fail(FailureKind::kReadError, name_, errno);
  }
}

}  // namespace skorvan
