#include "scan/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace skorvan {
namespace {

enum class EntryKind { kFile, kFolder, kOther };

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

// One level of the walk: an open folder and its path.
struct Level {
  DIR* stream;
  std::string path;  // as given for a PATH, else parent "/" name
};

std::string Join(const std::string& folder, const char* name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Opens folder `name` under `parent_fd` (or `path` itself when parent_fd is
// AT_FDCWD) without following a link; nullptr with errno set on failure.
DIR* OpenFolder(int parent_fd, const char* name) {
  int fd;
  do {
    fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return stream;
}

class Walker {
 public:
  explicit Walker(const std::function<bool(WalkItem&&)>& visit) : visit_(visit) {}
  ~Walker() {
    for (Level& level : stack_) ::closedir(level.stream);
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  bool Walk(const std::string& root) {
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0) return Error(root, OpenError(errno));
    if (S_ISLNK(info.st_mode)) return Error(root, OpenError(ELOOP));
    switch (KindOfMode(info.st_mode)) {
      case EntryKind::kFile:
        return visit_(WalkItem{root, std::nullopt});
      case EntryKind::kOther:
        return Error(root, OpenError(0));
      case EntryKind::kFolder:
        break;
    }
    if (!Enter(AT_FDCWD, root.c_str(), root)) return false;
    while (!stack_.empty()) {
      if (!Step()) return false;
    }
    return true;
  }

 private:
  bool Error(const std::string& path, ScanError error) {
    return visit_(WalkItem{path, std::move(error)});
  }

  // Opens a folder and pushes it; a folder that cannot be opened is an error.
  bool Enter(int parent_fd, const char* name, std::string path) {
    DIR* stream = OpenFolder(parent_fd, name);
    if (stream == nullptr) {
      // A folder replaced by a link or a file since it was listed is skipped
      // as its new kind would be.
      if (errno == ELOOP || errno == ENOTDIR) return true;
      return Error(path, OpenError(errno));
    }
    stack_.push_back(Level{stream, std::move(path)});
    return true;
  }

  // Handles the next entry of the deepest folder, or leaves it when done.
  bool Step() {
    Level& level = stack_.back();
    errno = 0;
    const dirent* entry = ::readdir(level.stream);
    if (entry == nullptr) {
      const int failure = errno;
      Level done = std::move(level);
      stack_.pop_back();
      ::closedir(done.stream);
      return failure == 0 || Error(done.path, ReadError(failure, /*folder=*/true));
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return true;

    EntryKind kind = EntryKind::kOther;
    switch (entry->d_type) {
      case DT_REG:
        kind = EntryKind::kFile;
        break;
      case DT_DIR:
        kind = EntryKind::kFolder;
        break;
      case DT_UNKNOWN: {
        // Some file systems do not fill d_type: ask, still without following.
        struct stat info {};
        if (::fstatat(::dirfd(level.stream), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
          // Gone since it was listed: nothing to read.
          if (errno == ENOENT) return true;
          return Error(Join(level.path, name), OpenError(errno));
        }
        kind = KindOfMode(info.st_mode);
        break;
      }
      default:  // links, FIFOs, sockets, devices: skipped
        break;
    }
    switch (kind) {
      case EntryKind::kFile:
        return visit_(WalkItem{Join(level.path, name), std::nullopt});
      case EntryKind::kFolder: {
        std::string path = Join(level.path, name);
        return Enter(::dirfd(level.stream), name, std::move(path));
      }
      case EntryKind::kOther:
        return true;
    }
    return true;
  }

  const std::function<bool(WalkItem&&)>& visit_;
  std::vector<Level> stack_;
};

}  // namespace

bool WalkTree(const std::string& root, const std::function<bool(WalkItem&&)>& visit) {
  Walker walker(visit);
  return walker.Walk(root);
}

}  // namespace skorvan
