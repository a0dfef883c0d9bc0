// SPDX-License-Identifier: Apache-2.0
// The walk of a scan: every regular file under the paths given, found
// without following a symbolic link and without holding the tree in memory.
//
// Each PATH is looked at without following it (a PATH ending in "/" is
// followed, as the system does): a regular file is visited as it is; a
// folder is walked depth first, one open directory stream per level, so
// memory grows with the depth of the tree and never with the number of
// files in it or in any one folder. Inside folders, symbolic links (to
// files, to folders, dangling), FIFOs, sockets and devices are skipped
// without being opened. A PATH that is not there, or is itself a link or a
// special file, and a folder that cannot be listed, are visited as errors:
// nothing under a PATH goes missing without a record.
//
// Pseudo file systems (proc, sysfs, debugfs, tracefs, securityfs, cgroup,
// configfs, bpf, devtmpfs and the like; PseudoFilesystemName) hold no files
// to measure: reading them can run for ever (/proc/self/pagemap) or change
// the system (/sys files that act when read). They are told by the file
// system type (statfs), never by a path, and are never opened for reading,
// as special files are not: a PATH on one is visited as an error
// (`pseudo_filesystem`), and inside a folder one is skipped without a
// record (a folder where such a file system is mounted, or a file bound
// there from one).
//
// Each path is visited once. A PATH equal to an earlier one, as text or as
// the same folder (device and inode) or the same entry of the same folder,
// is left out. A folder's walk does not go into a folder, or visit a file,
// that is itself one of the PATHs: that PATH visits it under its own name,
// at its turn. A folder met again below itself (a bind mount) is not
// entered again. A file met again under another name (a hard link: same
// device and inode) is visited with `same_as` naming the first name met,
// and is not to be read again. For that the walk keeps, for each file with
// more than one link whose names have not all been met yet, its device,
// inode and first name (about 100 bytes and the name's length): memory
// grows with those files only, never with the others.
//
// Paths are built from the PATH as given: PATH "/", then the names below it
// ("a" -> "a/b/c"; a PATH that already ends with "/" gets no second one:
// "a/" -> "a/b/c", "/" -> "/b"). Names are bytes; nothing is decoded.
// Entries come in directory order, which the file system decides. Paths
// may be longer than PATH_MAX, given or found: the walk opens folders
// relative to their parents, and io/long_path.h opens long PATHs.
#ifndef SKORVAN_SCAN_WALK_H_
#define SKORVAN_SCAN_WALK_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scan/scan_error.h"

namespace skorvan {

// A file's identity: its device and inode.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};

struct WalkItem {
  std::string path;
  // Set when the path could not be walked, or is a PATH not to be read;
  // then it is not a file to read.
  std::optional<Failure> error;
  // Set for a file met before under this name: not to be read again.
  std::optional<std::string> same_as;
  // For a file (with or without same_as): its identity, and whether more
  // of its names may still come (a file of several links).
  FileId id;
  bool more_names = false;
};

// Calls `visit` for each regular file and each error under `roots`, in
// walk order: the PATHs in the order given. `visit` returns false to stop
// the walk early; WalkPaths then returns false too.
bool WalkPaths(const std::vector<std::string>& roots,
               const std::function<bool(WalkItem&&)>& visit);

// The name of the pseudo file system that holds the open file `fd` (any
// kind of descriptor, O_PATH ones too), or nullptr for a file system of
// stored files (or one whose type cannot be told).
const char* PseudoFilesystemName(int fd);

}  // namespace skorvan

#endif  // SKORVAN_SCAN_WALK_H_
