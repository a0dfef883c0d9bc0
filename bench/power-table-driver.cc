// SPDX-License-Identifier: Apache-2.0
// The measuring half of bench/power-table: cuts files into blocks and says,
// for each file, how many blocks the battery's rule calls what.
//
//   power-table-driver BLOCK FILE...
//     one line a file: "FILE BLOCK blocks below_high compressed random",
//     whole blocks only (a final partial block is left out); a block is
//     below_high when its entropy is below the high-entropy threshold of
//     its length, else compressed when the battery rejects uniformity,
//     else random.
//   power-table-driver --p FILE
//     the battery over the whole file: its sums, each test's p value and
//     Holm-adjusted p value, and the family-wise p, at full precision.
//   power-table-driver --cost FILE [PIECE]
//     the time, in ns a byte, of counting the file's bytes alone and of
//     counting them together with the battery's sums in each kernel the
//     processor has: the file read into memory, each piece of PIECE
//     bytes (64 KiB unless given) counted afresh, best of 15 passes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_histogram.h"
#include "core/data_class.h"
#include "core/uniformity.h"

namespace {

using skorvan::ByteHistogram;
using skorvan::UniformitySums;

std::vector<std::uint8_t> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "power-table-driver: cannot read %s\n", path);
    std::exit(2);
  }
  return {std::istreambuf_iterator<char>(in), {}};
}

int Classify(std::size_t block, int argc, char** argv) {
  for (int a = 2; a < argc; ++a) {
    const std::vector<std::uint8_t> data = ReadAll(argv[a]);
    std::uint64_t blocks = 0, below_high = 0, compressed = 0, random = 0;
    for (std::size_t at = 0; at + block <= data.size(); at += block) {
      const std::span<const std::uint8_t> bytes(data.data() + at, block);
      ByteHistogram histogram;
      skorvan::CountBytes(bytes, histogram);
      UniformitySums sums;
      skorvan::AddUniformity(bytes, sums);
      ++blocks;
      const double entropy = skorvan::HistogramEntropy(histogram, static_cast<double>(block));
      if (entropy < skorvan::HighEntropyThreshold(block)) {
        ++below_high;
      } else if (skorvan::TestUniformity(histogram, sums)->rejects) {
        ++compressed;
      } else {
        ++random;
      }
    }
    std::printf("%s %zu %llu %llu %llu %llu\n", argv[a], block, static_cast<unsigned long long>(blocks),
                static_cast<unsigned long long>(below_high), static_cast<unsigned long long>(compressed),
                static_cast<unsigned long long>(random));
  }
  return 0;
}

template <typename Pass>
double BestNsPerByte(const std::vector<std::uint8_t>& data, Pass pass) {
  double best = 1e300;
  for (int round = 0; round < 15; ++round) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / static_cast<double>(data.size()));
  }
  return best;
}

int Cost(const char* path, std::size_t piece) {
  const std::vector<std::uint8_t> data = ReadAll(path);
  std::uint64_t kept = 0;  // keeps the passes from being optimised away
  // Each piece counted afresh, as a map block is; `add` gathers its sums.
  const auto pass = [&](auto add) {
    return [&, add] {
      for (std::size_t at = 0; at < data.size(); at += piece) {
        const std::span<const std::uint8_t> bytes(data.data() + at, std::min(piece, data.size() - at));
        ByteHistogram histogram;
        skorvan::CountBytes(bytes, histogram);
        UniformitySums sums;
        add(bytes, sums);
        kept += histogram.counts[0] + sums.transitions;
      }
    };
  };
  const double counting = BestNsPerByte(data, pass([](auto, auto&) {}));
  std::printf("pieces of %zu bytes: counting %.3f ns/byte", piece, counting);
  constexpr std::pair<skorvan::UniformityKernel, const char*> kKernels[] = {
      {skorvan::UniformityKernel::kWords, "64-bit words"},
      {skorvan::UniformityKernel::kAvx2, "AVX2"},
      {skorvan::UniformityKernel::kAvx512, "AVX-512"}};
  for (const auto& [kernel, name] : kKernels) {
    if (!skorvan::UniformityKernelAvailable(kernel)) continue;
    const double with_sums = BestNsPerByte(data, pass([chosen = kernel](auto bytes, UniformitySums& sums) {
      skorvan::AddUniformityWith(chosen, bytes, sums);
    }));
    std::printf("; with the sums in %s %.3f (%.3f more)", name, with_sums, with_sums - counting);
  }
  const auto chosen = skorvan::ChosenUniformityKernel();
  for (const auto& [kernel, name] : kKernels) {
    if (kernel == chosen) std::printf("; chosen: %s", name);
  }
  std::printf("\n");
  if (kept == 1) std::printf("\n");
  return 0;
}

int PValues(const char* path) {
  const std::vector<std::uint8_t> data = ReadAll(path);
  ByteHistogram histogram;
  skorvan::CountBytes(data, histogram);
  UniformitySums sums;
  skorvan::AddUniformity(data, sums);
  std::printf("sum_length %llu\nsum_transitions %llu\nsum_byte_changes %llu\nsum_chunks %llu\nsum_lumpy_chunks %llu\n",
              static_cast<unsigned long long>(sums.length), static_cast<unsigned long long>(sums.transitions),
              static_cast<unsigned long long>(sums.byte_changes), static_cast<unsigned long long>(sums.chunks),
              static_cast<unsigned long long>(sums.lumpy_chunks));
  const auto result = skorvan::TestUniformity(histogram, sums);
  if (!result) {
    std::printf("family_p null\n");
    return 0;
  }
  for (int t = 0; t < skorvan::kUniformityTests; ++t) {
    std::printf("%s %.17g %.17g\n",
                std::string(skorvan::UniformityTestName(static_cast<skorvan::UniformityTest>(t))).c_str(),
                result->p[static_cast<std::size_t>(t)], result->adjusted_p[static_cast<std::size_t>(t)]);
  }
  std::printf("family_p %.17g\nrejects %d\n", result->family_p, result->rejects ? 1 : 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--cost") {
    return Cost(argv[2], argc == 4 ? std::strtoul(argv[3], nullptr, 10) : std::size_t{64} << 10);
  }
  if (argc == 3 && std::string(argv[1]) == "--p") return PValues(argv[2]);
  const long block = argc >= 3 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (block <= 0) {
    std::fprintf(stderr, "usage: power-table-driver BLOCK FILE... | --p FILE | --cost FILE [PIECE]\n");
    return 2;
  }
  return Classify(static_cast<std::size_t>(block), argc, argv);
}
