// SPDX-License-Identifier: Apache-2.0
// An in-memory file that a fuzz target's command opens by name, exactly as
// it opens a file on disk, and a sink for what the command prints.
#ifndef SKORVAN_FUZZ_FUZZ_FILE_H_
#define SKORVAN_FUZZ_FUZZ_FILE_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace skorvan_fuzz {

class FuzzFile {
 public:
  // One per target, made on the first input and kept: libFuzzer runs
  // millions of inputs in one process.
  static FuzzFile& Get(const char* name) {
    static FuzzFile* file = new FuzzFile(name);
    return *file;
  }

  // Makes the file hold exactly `size` bytes of `data`.
  void Hold(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    if (size > 0 && ::pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  }

  const std::string& path() const { return path_; }
  std::FILE* sink() const { return sink_; }  // /dev/null

 private:
  explicit FuzzFile(const char* name)
      : fd_(::memfd_create(name, MFD_CLOEXEC)),
        sink_(std::fopen("/dev/null", "w")),
        path_("/proc/self/fd/" + std::to_string(fd_)) {
    if (fd_ < 0 || sink_ == nullptr) std::abort();
  }

  int fd_;
  std::FILE* sink_;
  std::string path_;
};

}  // namespace skorvan_fuzz

#endif  // SKORVAN_FUZZ_FUZZ_FILE_H_
