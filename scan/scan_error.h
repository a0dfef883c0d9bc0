// Why a file of a scan has no figures: the `error` of its record.
//
//   code               when
//   not_found          the path does not exist (ENOENT, ENOTDIR)
//   permission_denied  opening or listing was refused (EACCES, EPERM)
//   not_regular_file   a PATH given that is a symbolic link, FIFO, socket
//                      or device (not followed, not read), or a file that
//                      became one between the walk and its opening
//   pseudo_filesystem  a PATH given that lies on a pseudo file system (proc,
//                      sysfs...: scan/walk.h): not read
//   open_failed        any other failure to open a file or folder
//   read_failed        reading a file's bytes failed part-way
//   list_failed        reading a folder's entries failed part-way
//   analysis_failed    the file could not be measured for want of memory or
//                      another resource (the message says which)
//
// The message is the system's text for the failure ("Permission denied")
// or, where there is no system error, a short phrase of ours.
#ifndef SKORVAN_SCAN_SCAN_ERROR_H_
#define SKORVAN_SCAN_SCAN_ERROR_H_

#include <optional>
#include <string>

namespace skorvan {

struct ScanError {
  std::string code;
  std::string message;
};

// The error for a failed open of a file or folder with errno `os_error`
// (0: the path is not a regular file or folder).
ScanError OpenError(int os_error);

// The error for a PATH on the pseudo file system `name` ("proc").
ScanError PseudoFilesystemError(const char* name);

// The error for a read of a file (of a folder's entries, when `folder`)
// that failed part-way with errno `os_error`.
ScanError ReadError(int os_error, bool folder = false);

}  // namespace skorvan

#endif  // SKORVAN_SCAN_SCAN_ERROR_H_
