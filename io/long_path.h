// SPDX-License-Identifier: Apache-2.0
// Opening a path of any length.
//
// The system refuses a path of PATH_MAX bytes or more (ENAMETOOLONG), yet a
// folder tree may go deeper than that. OpenLongPath opens such a path one
// piece at a time: each piece, a run of whole names shorter than PATH_MAX,
// is opened as a folder (O_PATH) relative to the one before. Names are
// resolved exactly as one open of the whole path resolves them: symbolic
// links in the folders on the way are followed, ".." is the parent of the
// folder reached, and `flags` (O_NOFOLLOW, O_DIRECTORY...) apply to the
// last name only. A single name longer than the system allows still fails.
#ifndef SKORVAN_IO_LONG_PATH_H_
#define SKORVAN_IO_LONG_PATH_H_

#include <string>

namespace skorvan {

// openat(folder, name, flags | O_CLOEXEC), retried when interrupted; the
// new descriptor, or -1 with errno set.
int OpenAt(int folder, const char* name, int flags);

// open(path, flags) for a path of any length (O_CLOEXEC is added); the new
// descriptor, or -1 with errno set. Interrupted opens are retried.
int OpenLongPath(const std::string& path, int flags);

}  // namespace skorvan

#endif  // SKORVAN_IO_LONG_PATH_H_
