// Files and inputs shared by the tests of the graph page.
#ifndef SKORVAN_TESTS_GRAPH_TEST_FILES_H_
#define SKORVAN_TESTS_GRAPH_TEST_FILES_H_

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "stats/byte_histogram.h"

namespace skorvan::graph_test {

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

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
