// The walk of a scan: every regular file under the paths given, found
// without following a symbolic link and without holding the tree in memory.
//
// Each PATH is looked at without following it (lstat): a regular file is
// visited as it is; a folder is walked depth first, one open directory
// stream per level, so memory grows with the depth of the tree and never
// with the number of files in it or in any one folder. Inside folders,
// symbolic links (to files, to folders, dangling), FIFOs, sockets and
// devices are skipped without being opened. A PATH that is not there, or is
// itself a link or a special file, and a folder that cannot be listed, are
// visited as errors: nothing under a PATH goes missing without a record.
//
// Paths are built from the PATH as given: PATH "/", then the names below it
// ("a" -> "a/b/c"; a PATH that already ends with "/" gets no second one:
// "a/" -> "a/b/c", "/" -> "/b"). Names are
// bytes; nothing is decoded. Entries come in directory order, which the file
// system decides.
#ifndef SKORVAN_SCAN_WALK_H_
#define SKORVAN_SCAN_WALK_H_

#include <functional>
#include <string>

#include "scan/scan_error.h"

namespace skorvan {

struct WalkItem {
  std::string path;
  // Set when the path could not be walked; then it is not a file to read.
  std::optional<ScanError> error;
};

// Calls `visit` for each regular file and each error under `root`, in walk
// order. `visit` returns false to stop the walk early; WalkTree then
// returns false too.
bool WalkTree(const std::string& root, const std::function<bool(WalkItem&&)>& visit);

}  // namespace skorvan

#endif  // SKORVAN_SCAN_WALK_H_
