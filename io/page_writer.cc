// SPDX-License-Identifier: Apache-2.0
#include "io/page_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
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
  folder_ = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
  // Permissions: 0666 less the umask, as for any new file. An unnamed file
  // first, where the file system has them: it cannot be left behind.
  do {
    fd_ = ::open(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ >= 0) return;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    os_error_ = errno;
    outcome_ = SaveOutcome::kNotCreated;
    return;
  }
  named_ = true;
  if (!CreateNamed([](const std::string& name) {
        return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      })) {
    os_error_ = errno;
    outcome_ = SaveOutcome::kNotCreated;
  }
}

PageWriter::~PageWriter() { Remove(); }

bool PageWriter::CreateNamed(const std::function<int(const std::string& name)>& create) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".skorvan-page-%08x%08x.tmp", random(), random());
    temporary_ = folder_ + name;
    int result;
    do {
      result = create(temporary_);
    } while (result < 0 && errno == EINTR);
    if (result >= 0) {
      if (fd_ < 0) fd_ = result;
      return true;
    }
    if (errno != EEXIST) break;
  }
  temporary_.clear();
  return false;
}

void PageWriter::Remove() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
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
  // Flushed to the disk before it takes the page's name.
  if (written && ::fsync(fd_) != 0 && errno != EINVAL) {
    os_error_ = errno;
    written = false;
  }
  // An unnamed file gets a name beside the page, through /proc (any user)
  // or, without /proc, its descriptor (root).
  if (written && !named_) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    const bool linked = CreateNamed([&](const std::string& name) {
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
      return errno == ENOENT ? ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) : -1;
    });
    if (!linked) {
      os_error_ = errno;
      Remove();
      return outcome_ = SaveOutcome::kNotCreated;
    }
  }
  // A failed close can be the first news of a failed write (NFS, quotas).
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR && written) {
    os_error_ = errno;
    written = false;
  }
  if (!written) {
    Remove();
    return outcome_ = SaveOutcome::kNotWritten;
  }
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    os_error_ = errno;
    Remove();
    return outcome_ = SaveOutcome::kNotCreated;
  }
  temporary_.clear();
  return outcome_ = SaveOutcome::kSaved;
}

SaveOutcome SaveFile(const std::string& path, std::string_view bytes, const std::string& input) {
  PageWriter writer(path, input);
  return writer.Commit(bytes);
}

}  // namespace skorvan
