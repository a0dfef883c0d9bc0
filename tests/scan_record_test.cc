// SPDX-License-Identifier: Apache-2.0
// A scan record's error as its JSON line says it: the scan's codes, which
// share read_error with every other command, and the system's text.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "scan/scan_json.h"
#include "scan/scan_error.h"

namespace skorvan {
namespace {

// Each failure helper maps to a code plus a message. Errno values get the system's text, while
// OpenError(0), ELOOP and ReadError(0) get fixed texts. ENOENT and ENOTDIR share not_found, and
// ReadError with true gives list_failed instead of read_error.
TEST(ScanRecordTest, ErrorsAreNamedWithTheScansCodes) {
  const struct {
    Failure failure;
    const char* error;  // the record's "error" member
  } kCases[] = {
      {OpenError(ENOENT), R"({"code":"not_found","message":"No such file or directory"})"},
      {OpenError(ENOTDIR), R"({"code":"not_found","message":"Not a directory"})"},
      {OpenError(EACCES), R"({"code":"permission_denied","message":"Permission denied"})"},
      {OpenError(EPERM), R"({"code":"permission_denied","message":"Operation not permitted"})"},
      {OpenError(EMFILE), R"({"code":"open_failed","message":"Too many open files"})"},
      {OpenError(0), R"({"code":"not_regular_file","message":"not a regular file"})"},
      {OpenError(ELOOP),
       R"({"code":"not_regular_file","message":"is a symbolic link; not followed"})"},
      {PseudoFilesystemError("proc"),
       R"({"code":"pseudo_filesystem","message":"on a proc file system; not read"})"},
      {ReadError(EIO), R"({"code":"read_error","message":"Input/output error"})"},
      {ReadError(0), R"({"code":"read_error","message":"read failed"})"},
      {ReadError(EIO, true), R"({"code":"list_failed","message":"Input/output error"})"},
      {AnalysisError("no thread"), R"({"code":"analysis_failed","message":"no thread"})"},
  };
  for (const auto& c : kCases) {
    ScanRecord record;
    // The path's last byte, 0xff, is not valid UTF-8. The "path" member shows it as U+FFFD (bytes
    // ef bf bd), while "path_hex" keeps every raw byte: 6469722f66 for "dir/f", then ff.
    record.path = "dir/f\xff";
    record.error = c.failure;
    // The record's line is expected to be one JSON object closed by a newline, with the error
    // object as its last member.
    record.error->subject = record.path;
    EXPECT_EQ(ScanRecordLine(record),
              std::string("{\"path\":\"dir/f\xef\xbf\xbd\",\"path_hex\":\"6469722f66ff\",\"error\":") +
                  c.error + "}\n");
  }
}

}  // namespace
}  // namespace skorvan
