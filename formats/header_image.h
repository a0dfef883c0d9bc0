// SPDX-License-Identifier: Apache-2.0
// A private image of a file for the object library's checks: as long as
// the file, every byte zero except the header ranges that the layout
// readers read (HeaderSource::ranges()), copied in again from the file.
//
// The image is anonymous memory: pages that are never written take no
// memory, and no cut of the file can turn a read of it into SIGBUS, as a
// mapping of the file could. Memory: the pages of the ranges copied, which
// HeaderSource bounds.
#ifndef SKORVAN_FORMATS_HEADER_IMAGE_H_
#define SKORVAN_FORMATS_HEADER_IMAGE_H_

#include <cstdint>
#include <span>

#include "formats/header_source.h"

namespace skorvan {

class HeaderImage {
 public:
  // Copies `source`'s ranges with `read`; a file that now holds fewer of
  // those bytes throws Failure{kReadError, path}. Where no
  // address space is left for the image, ok() is false.
  HeaderImage(const std::string& path, const HeaderSource& source,
              const HeaderSource::ReadAt& read);
  ~HeaderImage();
  HeaderImage(const HeaderImage&) = delete;
  HeaderImage& operator=(const HeaderImage&) = delete;

  bool ok() const { return ok_; }
  std::span<const std::uint8_t> bytes() const { return {base_, size_}; }

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
  bool ok_ = false;
};

}  // namespace skorvan

#endif  // SKORVAN_FORMATS_HEADER_IMAGE_H_
