// SPDX-License-Identifier: Apache-2.0
#include "scan/scan_error.h"

#include <cerrno>

namespace skorvan {

// Errno 0 and ELOOP both become not_regular_file with a phrase and no errno, so ScanErrorMessage
// shows the phrase. Any other errno is kept, and ScanErrorCode picks the code from it.
Failure OpenError(int os_error) {
  switch (os_error) {
    case 0: return {FailureKind::kNotRegularFile, {}, 0, "not a regular file"};
    case ELOOP: return {FailureKind::kNotRegularFile, {}, 0, "is a symbolic link; not followed"};
    default: return {FailureKind::kCannotOpen, {}, os_error, {}};
  }
}

Failure PseudoFilesystemError(const char* name) {
  return {FailureKind::kPseudoFilesystem, {}, 0,
          std::string("on a ") + name + " file system; not read"};
}

// A nonzero errno leaves the detail empty, since the message then comes from SystemMessage; errno
// 0 gets the phrase instead.
Failure ReadError(int os_error, bool folder) {
  return {folder ? FailureKind::kListFailed : FailureKind::kReadError, {}, os_error,
          os_error != 0 ? std::string() : std::string("read failed")};
}

Failure AnalysisError(std::string why) {
  return {FailureKind::kNoResource, {}, 0, std::move(why)};
}

std::string_view ScanErrorCode(const Failure& failure) {
  switch (failure.kind) {
    case FailureKind::kCannotOpen:
      // Only a failed open is split by errno: ENOENT gives not_found, EACCES gives
      // permission_denied, and EIO falls to open_failed.
      switch (failure.os_error) {
        case ENOENT:
        case ENOTDIR: return "not_found";
        case EACCES:
        case EPERM: return "permission_denied";
        default: return "open_failed";
      }
    case FailureKind::kNotRegularFile: return "not_regular_file";
    case FailureKind::kPseudoFilesystem: return "pseudo_filesystem";
    case FailureKind::kListFailed: return "list_failed";
    case FailureKind::kNoResource: return "analysis_failed";
    // Other kinds take the general code from FailureCode.
    default: return FailureCode(failure.kind);
  }
}

std::string ScanErrorMessage(const Failure& failure) {
  return failure.os_error != 0 ? SystemMessage(failure.os_error) : failure.detail;
}

}  // namespace skorvan
