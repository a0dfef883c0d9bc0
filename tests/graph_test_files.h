// SPDX-License-Identifier: Apache-2.0
// Files and inputs shared by the tests of the graph page.
#ifndef SKORVAN_TESTS_GRAPH_TEST_FILES_H_
#define SKORVAN_TESTS_GRAPH_TEST_FILES_H_

#include <cstddef>
#include <string>

#include "core/byte_histogram.h"
#include "tests/test_support.h"

namespace skorvan::graph_test {

using test_support::ReadBytes;
using test_support::WriteBytes;

// Counts in which every band, ties and never-seen values occur: byte v
// occurs (v * 89) mod 241 times (about 30 KB in all).
inline ByteHistogram MixedCounts() {
  ByteHistogram h;
  for (std::size_t v = 0; v < 256; ++v) h.counts[v] = (v * 89) % 241;
  return h;
}

// File contents with exactly the counts of `h`, byte value 0 first.
inline std::string BytesOf(const ByteHistogram& h) {
  std::string bytes;
  for (std::size_t v = 0; v < 256; ++v) bytes.append(h.counts[v], static_cast<char>(v));
  return bytes;
}

}  // namespace skorvan::graph_test

#endif  // SKORVAN_TESTS_GRAPH_TEST_FILES_H_
