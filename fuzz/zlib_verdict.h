// SPDX-License-Identifier: Apache-2.0
// zlib's own verdict on deflate data, for the fuzz targets that hold the
// deflate tests (streams/deflate_check.h) to it.
#ifndef SKORVAN_FUZZ_ZLIB_VERDICT_H_
#define SKORVAN_FUZZ_ZLIB_VERDICT_H_

#include <cstdint>
#include <span>
#include <vector>

#include <zlib.h>

// Inflates `bytes` as far as they go; zlib's last return code.
inline int Inflate(z_stream& stream, std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  stream.next_in = const_cast<std::uint8_t*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  do {
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&stream, Z_NO_FLUSH);
  } while (rc == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
  return rc;
}

// Whether zlib rules `input` (after `header`: a zlib header, or none for
// raw deflate) out: it fails on it, or takes all of it with no output.
inline bool ZlibRulesOut(z_stream& stream, std::span<const std::uint8_t> header, std::span<const std::uint8_t> input,
                         std::vector<std::uint8_t>& out) {
  int rc = header.empty() ? Z_OK : Inflate(stream, header, out);
  if (rc == Z_OK || rc == Z_BUF_ERROR) rc = Inflate(stream, input, out);
  return rc == Z_DATA_ERROR || ((rc == Z_OK || rc == Z_BUF_ERROR) && stream.avail_in == 0 && stream.total_out == 0);
}

#endif  // SKORVAN_FUZZ_ZLIB_VERDICT_H_
