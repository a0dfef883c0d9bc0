// SPDX-License-Identifier: Apache-2.0
#include "io/page_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace skorvan {
namespace {

// Why the page may not be written at `path`; kSaved when it may.
SaveOutcome CheckPath(const std::string& path, const std::string& input) {
  struct stat at {};
  if (::lstat(path.c_str(), &at) != 0) return SaveOutcome::kSaved;  // nothing there yet
  if (S_ISLNK(at.st_mode) && ::stat(path.c_str(), &at) != 0) {
    return SaveOutcome::kSaved;  // a link that leads nowhere: replaced
  }
  if (!S_ISREG(at.st_mode)) return SaveOutcome::kNotAFile;
  struct stat in {};
  if (!input.empty() && ::stat(input.c_str(), &in) == 0 && in.st_dev == at.st_dev &&
      in.st_ino == at.st_ino) {
    return SaveOutcome::kIsInput;
  }
  return SaveOutcome::kSaved;
}

}  // namespace

PageWriter::PageWriter(std::string path, const std::string& input) : path_(std::move(path)) {
  outcome_ = CheckPath(path_, input);
  if (outcome_ != SaveOutcome::kSaved) return;
  const std::size_t slash = path_.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
  std::random_device random;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".skorvan-page-%08x%08x.tmp", random(), random());
    temporary_ = folder + name;
    do {
      // Permissions: 0666 less the umask, as for any new file.
      fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    os_error_ = errno;
    outcome_ = SaveOutcome::kNotCreated;
  }
}

PageWriter::~PageWriter() { Remove(); }

void PageWriter::Remove() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temporary_.c_str());
}

SaveOutcome PageWriter::Commit(std::string_view bytes) {
  if (fd_ < 0) return outcome_;
  bool written = true;
  while (written && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      os_error_ = n < 0 ? errno : ENOSPC;
      written = false;
    } else {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Flushed to the disk before it takes the page's name; a failed close can
  // be the first news of a failed write (NFS, quotas).
  if (written && ::fsync(fd_) != 0 && errno != EINVAL) {
    os_error_ = errno;
    written = false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR && written) {
    os_error_ = errno;
    written = false;
  }
  if (!written) {
    ::unlink(temporary_.c_str());
    return outcome_ = SaveOutcome::kNotWritten;
  }
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    os_error_ = errno;
    ::unlink(temporary_.c_str());
    return outcome_ = SaveOutcome::kNotCreated;
  }
  return outcome_ = SaveOutcome::kSaved;
}

SaveOutcome SaveFile(const std::string& path, std::string_view bytes, const std::string& input) {
  PageWriter writer(path, input);
  return writer.Commit(bytes);
}

}  // namespace skorvan
