#include "scan/scan_error.h"

#include <cerrno>
#include <cstring>

namespace skorvan {
namespace {

std::string SystemMessage(int os_error) {
  char text[256];
  // The GNU strerror_r returns the text, which may or may not be `text`.
  return ::strerror_r(os_error, text, sizeof text);
}

}  // namespace

ScanError OpenError(int os_error) {
  switch (os_error) {
    case 0:
      return {"not_regular_file", "not a regular file"};
    case ELOOP:
      return {"not_regular_file", "is a symbolic link; not followed"};
    case ENOENT:
    case ENOTDIR:
      return {"not_found", SystemMessage(os_error)};
    case EACCES:
    case EPERM:
      return {"permission_denied", SystemMessage(os_error)};
    default:
      return {"open_failed", SystemMessage(os_error)};
  }
}

ScanError PseudoFilesystemError(const char* name) {
  return {"pseudo_filesystem", std::string("on a ") + name + " file system; not read"};
}

ScanError ReadError(int os_error, bool folder) {
  return {folder ? "list_failed" : "read_failed",
          os_error != 0 ? SystemMessage(os_error) : std::string("read failed")};
}

}  // namespace skorvan
