// SPDX-License-Identifier: Apache-2.0
#include "io/long_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace skorvan {
namespace {

void CloseFolder(int folder) {
  if (folder != AT_FDCWD) ::close(folder);
}

}  // namespace

int OpenAt(int folder, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(folder, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenLongPath(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return OpenAt(AT_FDCWD, path.c_str(), flags);
  int folder = AT_FDCWD;
  std::size_t at = 0;
  if (path[0] == '/') {
    folder = OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
    if (folder < 0) return -1;
  }
  while (true) {
    while (at < path.size() && path[at] == '/') ++at;
    if (path.size() - at < PATH_MAX) break;
    // The longest run of whole names from `at` that the system takes.
    const std::size_t cut = path.rfind('/', at + PATH_MAX - 1);
    if (cut == std::string::npos || cut <= at) {
      CloseFolder(folder);
      errno = ENAMETOOLONG;
      return -1;
    }
    const int next = OpenAt(folder, path.substr(at, cut - at).c_str(), O_PATH | O_DIRECTORY);
    const int saved = errno;
    CloseFolder(folder);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    folder = next;
    at = cut + 1;
  }
  // What is left names the last piece; a path that ended with "/" leaves
  // the folder itself.
  const std::string last = at < path.size() ? path.substr(at) : std::string(".");
  const int fd = OpenAt(folder, last.c_str(), flags);
  const int saved = errno;
  CloseFolder(folder);
  errno = saved;
  return fd;
}

}  // namespace skorvan
