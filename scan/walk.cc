// SPDX-License-Identifier: Apache-2.0
#include "scan/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "io/long_path.h"

namespace skorvan {
namespace {

enum class EntryKind { kFile, kFolder, kOther };

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

FileId IdOf(const struct stat& info) { return FileId{info.st_dev, info.st_ino}; }

// Whether the tmpfs-typed device `device` is a devtmpfs: both report
// tmpfs's type, so the mount table tells them apart. Asked once per device.
bool IsDevtmpfs(dev_t device) {
  static std::mutex mutex;
  static std::map<dev_t, bool> known;
  std::lock_guard lock(mutex);
  if (const auto found = known.find(device); found != known.end()) return found->second;
  bool devtmpfs = false;
  if (std::FILE* table = std::fopen("/proc/self/mountinfo", "re")) {
    char line[4096];
    const std::string numbers = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    while (std::fgets(line, sizeof line, table) != nullptr) {
      // "36 35 0:5 / /dev rw,nosuid - devtmpfs udev rw": the device is the
      // third field, the type follows " - ".
      const std::string text = line;
      const std::size_t first = text.find(' ');
      const std::size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
      const std::size_t third = second == std::string::npos ? second : text.find(' ', second + 1);
      if (third == std::string::npos || text.compare(second + 1, third - second - 1, numbers) != 0) {
        continue;
      }
      const std::size_t dash = text.find(" - ");
      if (dash != std::string::npos && text.compare(dash + 3, 9, "devtmpfs ") == 0) devtmpfs = true;
    }
    std::fclose(table);
  }
  known.emplace(device, devtmpfs);
  return devtmpfs;
}

}  // namespace

const char* PseudoFilesystemName(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return nullptr;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x9fa0: return "proc";
    case 0x62656572: return "sysfs";
    case 0x64626720: return "debugfs";
    case 0x74726163: return "tracefs";
    case 0x73636673: return "securityfs";
    case 0x27e0eb: return "cgroup";
    case 0x63677270: return "cgroup2";
    case 0x62656570: return "configfs";
    case 0xcafe4a11: return "bpf";
    case 0x6165676c: return "pstore";
    case 0xde5e81e4: return "efivarfs";
    case 0x1cd1: return "devpts";
    case 0x65735543: return "fusectl";
    case 0x42494e4d: return "binfmt_misc";
    case 0x19800202: return "mqueue";
    case 0x6e736673: return "nsfs";
    case 0xf97cff8c: return "selinuxfs";
    case 0x43415d53: return "smackfs";
    case 0x67596969: return "rpc_pipefs";
    case 0x6e667364: return "nfsd";
    case 0x7655821: return "resctrl";
    case 0x9fa2: return "usbdevfs";
    case 0xabba1974: return "xenfs";
    case 0x01021994: {  // tmpfs, or devtmpfs, which reports the same type
      struct stat file {};
      if (::fstat(fd, &file) == 0 && IsDevtmpfs(file.st_dev)) return "devtmpfs";
      return nullptr;
    }
    default:
      return nullptr;
  }
}

namespace {

// One level of the walk: an open folder, its path and identity.
struct Level {
  DIR* stream;
  std::string path;  // as given for a PATH, else parent "/" name
  FileId id;
};

std::string Join(const std::string& folder, const char* name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// A directory stream on the folder `fd` (which it then owns); nullptr with
// errno set, `fd` closed, on failure.
DIR* StreamOf(int fd) {
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return stream;
}

// A PATH as looked at before the walk.
struct Root {
  std::string path;
  int error = 0;             // errno of the look, when it failed
  const char* pseudo = nullptr;
  EntryKind kind = EntryKind::kOther;
  bool link = false;
  struct stat info {};
  FileId parent;             // the folder holding it (files)
  std::string name;          // its last name (files)
  bool left_out = false;     // the same as an earlier PATH
};

// Looks at `path` without reading it: an O_PATH descriptor, never an open
// for reading, so nothing on a pseudo file system acts.
Root LookAt(const std::string& path) {
  Root root;
  root.path = path;
  int fd = -1;
  if (!path.empty() && path.back() == '/') {
    // The system follows a link named with a trailing "/"; so does the scan.
    fd = OpenLongPath(path, O_PATH);
  } else {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    root.name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int parent = path.empty() ? -1 : OpenLongPath(folder, O_PATH | O_DIRECTORY);
    if (path.empty()) errno = ENOENT;
    if (parent >= 0) {
      struct stat parent_info {};
      if (::fstat(parent, &parent_info) == 0) root.parent = IdOf(parent_info);
      fd = OpenAt(parent, root.name.c_str(), O_PATH | O_NOFOLLOW);
      const int saved = errno;
      ::close(parent);
      errno = saved;
    }
  }
  if (fd < 0 || ::fstat(fd, &root.info) != 0) {
    root.error = errno;
    if (fd >= 0) ::close(fd);
    return root;
  }
  root.pseudo = PseudoFilesystemName(fd);
  ::close(fd);
  root.link = S_ISLNK(root.info.st_mode);
  root.kind = KindOfMode(root.info.st_mode);
  return root;
}

class Walker {
 public:
  Walker(const std::vector<std::string>& paths, const std::function<bool(WalkItem&&)>& visit)
      : visit_(visit) {
    std::set<std::string> given;
    for (const std::string& path : paths) {
      if (!given.insert(path).second) continue;  // the same text again
      Root root = LookAt(path);
      if (root.error == 0 && !root.link && root.pseudo == nullptr) {
        if (root.kind == EntryKind::kFolder) {
          root.left_out = !folder_roots_.insert(IdOf(root.info)).second;
        } else if (root.kind == EntryKind::kFile) {
          root.left_out = !file_roots_.emplace(root.parent, root.name).second;
        }
      }
      roots_.push_back(std::move(root));
    }
  }
  ~Walker() { Unwind(); }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  bool Walk() {
    for (const Root& root : roots_) {
      if (!WalkRoot(root)) return false;
    }
    return true;
  }

 private:
  bool WalkRoot(const Root& root) {
    if (root.left_out) return true;
    if (root.error != 0) return Error(root.path, OpenError(root.error));
    if (root.link) return Error(root.path, OpenError(ELOOP));
    if (root.pseudo != nullptr) return Error(root.path, PseudoFilesystemError(root.pseudo));
    switch (root.kind) {
      case EntryKind::kFile:
        return File(root.path, root.info);
      case EntryKind::kOther:
        return Error(root.path, OpenError(0));
      case EntryKind::kFolder:
        break;
    }
    const bool follow = root.path.back() == '/';
    const int fd = OpenLongPath(root.path, O_RDONLY | O_DIRECTORY | (follow ? 0 : O_NOFOLLOW));
    DIR* stream = fd < 0 ? nullptr : StreamOf(fd);
    if (stream == nullptr) return errno == ELOOP || errno == ENOTDIR || Error(root.path, OpenError(errno));
    current_root_ = IdOf(root.info);
    stack_.push_back(Level{stream, root.path, current_root_});
    on_stack_.insert(current_root_);
    while (!stack_.empty()) {
      if (!Step()) return false;
    }
    return true;
  }

  bool Error(const std::string& path, Failure error) {
    WalkItem item;
    item.path = path;
    error.subject = path;
    item.error = std::move(error);
    return visit_(std::move(item));
  }

  // A regular file: visited, or named after the first of its links met.
  bool File(std::string path, const struct stat& info) {
    WalkItem item;
    item.path = std::move(path);
    item.id = IdOf(info);
    if (info.st_nlink > 1) {
      const auto [found, first] = links_.try_emplace(item.id, Link{item.path, info.st_nlink - 1});
      item.more_names = true;
      if (!first) {
        item.same_as = found->second.first_name;
        if (--found->second.names_to_come == 0) {
          links_.erase(found);
          item.more_names = false;
        }
      }
    }
    return visit_(std::move(item));
  }

  void Pop() {
    on_stack_.erase(stack_.back().id);
    ::closedir(stack_.back().stream);
    stack_.pop_back();
  }

  void Unwind() {
    while (!stack_.empty()) Pop();
  }

  // Whether device `device`, which holds the open file `fd`, is a pseudo
  // file system; asked of the system once per device.
  bool IsPseudo(dev_t device, int fd) {
    const auto [known, added] = pseudo_devices_.try_emplace(device, false);
    if (added) known->second = PseudoFilesystemName(fd) != nullptr;
    return known->second;
  }

  // Goes into folder `name` of the deepest level, unless the walk is not
  // to: a PATH of its own, a folder already open above, a pseudo file
  // system. A folder that cannot be opened is an error.
  bool Enter(const char* name) {
    Level& level = stack_.back();
    const int fd = OpenAt(::dirfd(level.stream), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      const int failure = errno;
      if (fd >= 0) ::close(fd);
      // A folder gone, or replaced by a link or a file since it was listed,
      // is skipped as its new kind would be.
      if (failure == ENOENT || failure == ELOOP || failure == ENOTDIR) return true;
      return Error(Join(level.path, name), OpenError(failure));
    }
    const FileId id = IdOf(info);
    const bool skip = (id != current_root_ && folder_roots_.count(id) != 0) ||
                      on_stack_.count(id) != 0 ||
                      (id.device != level.id.device && IsPseudo(id.device, fd));
    if (skip) {
      ::close(fd);
      return true;
    }
    DIR* stream = StreamOf(fd);
    if (stream == nullptr) return Error(Join(level.path, name), OpenError(errno));
    std::string path = Join(level.path, name);
    stack_.push_back(Level{stream, std::move(path), id});
    on_stack_.insert(id);
    return true;
  }

  // Handles the next entry of the deepest folder, or leaves it when done.
  bool Step() {
    Level& level = stack_.back();
    errno = 0;
    const dirent* entry = ::readdir(level.stream);
    if (entry == nullptr) {
      const int failure = errno;
      const std::string path = level.path;
      Pop();
      return failure == 0 || Error(path, ReadError(failure, /*folder=*/true));
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return true;
    // Links, FIFOs, sockets and devices are skipped without a look.
    if (entry->d_type == DT_DIR) return Enter(name);
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) return true;
    // A regular file, or an entry of a file system that does not fill
    // d_type: asked, still without following.
    struct stat info {};
    const int folder = ::dirfd(level.stream);
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since it was listed: nothing to read.
      if (errno == ENOENT) return true;
      return Error(Join(level.path, name), OpenError(errno));
    }
    switch (KindOfMode(info.st_mode)) {
      case EntryKind::kFolder:
        return Enter(name);
      case EntryKind::kOther:
        return true;
      case EntryKind::kFile:
        break;
    }
    // A PATH of its own (asked only when some PATH is a file).
    if (!file_roots_.empty() && file_roots_.count({level.id, name}) != 0) return true;
    if (info.st_dev != level.id.device) {
      // A file bound here from another file system, or one of an overlay,
      // whose files keep the devices of its layers.
      const auto known = pseudo_devices_.find(info.st_dev);
      bool pseudo = known != pseudo_devices_.end() && known->second;
      if (known == pseudo_devices_.end()) {
        const int fd = OpenAt(folder, name, O_PATH | O_NOFOLLOW);
        pseudo = fd >= 0 && IsPseudo(info.st_dev, fd);
        if (fd >= 0) ::close(fd);
      }
      if (pseudo) return true;
    }
    return File(Join(level.path, name), info);
  }

  struct Link {
    std::string first_name;
    nlink_t names_to_come;
  };

  const std::function<bool(WalkItem&&)>& visit_;
  std::vector<Root> roots_;
  std::set<FileId> folder_roots_;
  std::set<std::pair<FileId, std::string>> file_roots_;  // (folder, name)
  FileId current_root_;
  std::vector<Level> stack_;
  std::set<FileId> on_stack_;
  std::map<FileId, Link> links_;
  std::map<dev_t, bool> pseudo_devices_;  // one entry per file system met
};

}  // namespace

bool WalkPaths(const std::vector<std::string>& roots,
               const std::function<bool(WalkItem&&)>& visit) {
  Walker walker(roots, visit);
  return walker.Walk();
}

}  // namespace skorvan
