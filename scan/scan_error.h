// SPDX-License-Identifier: Apache-2.0
// Why a file of a scan has no figures: the `error` of its record, a Failure
// (core/failure.h) named with the scan's own codes.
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
//   read_error         reading a file's bytes failed part-way (the code of
//                      every command's read failure)
//   list_failed        reading a folder's entries failed part-way
//   analysis_failed    the file could not be measured for another reason
//                      than its reading: an exception of the analysis
//                      (the message is its text). Memory running out is
//                      none: it ends the whole run (app/main.cc).
//
// The message is the system's text for the failure ("Permission denied")
// or, where there is no system error, a short phrase of ours.
#ifndef SKORVAN_SCAN_SCAN_ERROR_H_
#define SKORVAN_SCAN_SCAN_ERROR_H_

#include <string>
#include <string_view>

#include "core/failure.h"

namespace skorvan {

// A failed open of a file or folder with errno `os_error` (0: the path is
// not a regular file or folder; ELOOP: it is a symbolic link).
Failure OpenError(int os_error);

// A PATH on the pseudo file system `name` ("proc").
Failure PseudoFilesystemError(const char* name);

// A read of a file (of a folder's entries, when `folder`) that failed
// part-way with errno `os_error`.
Failure ReadError(int os_error, bool folder = false);

// A file that could not be measured: `why` is the exception's text.
Failure AnalysisError(std::string why);

// The record's "code" and "message" for a failure of the scan.
std::string_view ScanErrorCode(const Failure& failure);
std::string ScanErrorMessage(const Failure& failure);

}  // namespace skorvan

#endif  // SKORVAN_SCAN_SCAN_ERROR_H_
