// SPDX-License-Identifier: Apache-2.0
// A whole buffer compressed by zlib's own deflate, for tests that plant
// real streams: window_bits as deflateInit2 takes them (15 for a zlib
// stream, 31 for a gzip member, negative for raw deflate).
#ifndef SKORVAN_TESTS_ZLIB_COMPRESS_H_
#define SKORVAN_TESTS_ZLIB_COMPRESS_H_

#include <zlib.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace skorvan::test_support {

inline std::vector<std::uint8_t> ZlibCompress(const std::vector<std::uint8_t>& data, int level,
                                              int window_bits, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
  std::vector<std::uint8_t> out(deflateBound(&stream, data.size()) + 32);
  stream.next_in = const_cast<std::uint8_t*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace skorvan::test_support

#endif  // SKORVAN_TESTS_ZLIB_COMPRESS_H_
