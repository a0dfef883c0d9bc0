// SPDX-License-Identifier: Apache-2.0
// Throughput of the MD5 engine and of byte counting on three kinds of data:
// random bytes, zeros, and machine code (this program's own file, repeated).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "digest/md5.h"
#include "core/byte_histogram.h"

namespace skorvan {
namespace {

// 256 KiB is 262144 bytes, a multiple of 64, so data.size() / 64 gives 4096 whole MD5 blocks with
// no bytes left over.
constexpr std::size_t kBufferSize = std::size_t{256} << 10;  // one read block

// The enumerators index kData in Data, so their order must match the order of that array's
// initialisers.
enum class Kind { kRandom, kZeros, kCode };

// kZeros takes neither branch, so its buffer keeps the zeros the vector was built with.
std::vector<std::uint8_t> MakeData(Kind kind) {
  std::vector<std::uint8_t> data(kBufferSize);
  if (kind == Kind::kRandom) {
    // The fixed seed gives the same bytes on every run; each byte is the top eight bits of one
    // 64-bit draw.
    std::mt19937_64 rng(42);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng() >> 56);
  } else if (kind == Kind::kCode) {
    // If the executable cannot be read, `code` is empty, the copy loop never runs, and the buffer
    // stays all zeros.
    std::ifstream self("/proc/self/exe", std::ios::binary);
    const std::vector<std::uint8_t> code{std::istreambuf_iterator<char>(self), {}};
    // The file is repeated cyclically: for a 100000-byte file, data[100000] takes code[0] again.
    for (std::size_t i = 0; i < data.size() && !code.empty(); ++i) data[i] = code[i % code.size()];
  }
  return data;
}

const std::vector<std::uint8_t>& Data(Kind kind) {
  // A function-local static is built once, on the first call; all three buffers are built then,
  // even when only one kind is asked for.
  static const std::vector<std::uint8_t> kData[] = {MakeData(Kind::kRandom), MakeData(Kind::kZeros),
                                                    MakeData(Kind::kCode)};
  return kData[static_cast<int>(kind)];
}

void SetBytes(benchmark::State& state, std::size_t per_iteration) {
  // Total bytes over every iteration, so the library reports throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * per_iteration));
}

void BM_Md5(benchmark::State& state, Kind kind) {
  const auto& data = Data(kind);
  Md5Engine engine;
  Md5Context context{};
  // Initialised once outside the loop, so each iteration chains on from the previous state rather
  // than starting afresh.
  engine.Init(context);
  for (auto _ : state) {
    engine.TransformBlocks(context.state, data.data(), data.size() / 64);
    // Keeps the chained state observable, so the rounds cannot be dropped as unused.
    benchmark::DoNotOptimize(context.state);
  }
  SetBytes(state, data.size());
}

void BM_Md5Counting(benchmark::State& state, Kind kind) {
  const auto& data = Data(kind);
  Md5Engine engine;
  Md5Context context{};
  Md5ByteTally tally{};
  engine.Init(context);
  for (auto _ : state) {
    engine.TransformBlocksCounting(context.state, data.data(), data.size() / 64, tally);
    benchmark::DoNotOptimize(context.state);
    benchmark::DoNotOptimize(tally);
  }
  SetBytes(state, data.size());
}

// The -json whole-file pass: digest, counts and the sequence sums.
void BM_Md5CountingSequence(benchmark::State& state, Kind kind) {
  const auto& data = Data(kind);
  Md5Engine engine;
  Md5Context context{};
  Md5ByteTally tally{};
  SequenceSums sums;
  engine.Init(context);
  for (auto _ : state) {
    // Unlike the block transforms, this takes the whole context and a byte count rather than a
    // block count.
    engine.UpdateCountingSequence(context, data.data(), data.size(), tally, sums);
    benchmark::DoNotOptimize(context.state);
    benchmark::DoNotOptimize(tally);
    benchmark::DoNotOptimize(sums);
  }
  SetBytes(state, data.size());
}

void BM_CountBytes(benchmark::State& state, Kind kind) {
  const auto& data = Data(kind);
  ByteHistogram histogram;
  for (auto _ : state) {
    CountBytes(data, histogram);
    benchmark::DoNotOptimize(histogram);
  }
  SetBytes(state, data.size());
}

// Each line registers a benchmark named after the function and the label (BM_Md5/random, for
// example), with the Kind passed as its extra argument.
BENCHMARK_CAPTURE(BM_Md5, random, Kind::kRandom);
BENCHMARK_CAPTURE(BM_Md5, zeros, Kind::kZeros);
BENCHMARK_CAPTURE(BM_Md5, code, Kind::kCode);
BENCHMARK_CAPTURE(BM_Md5Counting, random, Kind::kRandom);
BENCHMARK_CAPTURE(BM_Md5Counting, zeros, Kind::kZeros);
BENCHMARK_CAPTURE(BM_Md5Counting, code, Kind::kCode);
BENCHMARK_CAPTURE(BM_Md5CountingSequence, random, Kind::kRandom);
BENCHMARK_CAPTURE(BM_Md5CountingSequence, zeros, Kind::kZeros);
BENCHMARK_CAPTURE(BM_Md5CountingSequence, code, Kind::kCode);
BENCHMARK_CAPTURE(BM_CountBytes, random, Kind::kRandom);
BENCHMARK_CAPTURE(BM_CountBytes, zeros, Kind::kZeros);
BENCHMARK_CAPTURE(BM_CountBytes, code, Kind::kCode);

}  // namespace
}  // namespace skorvan

// Defines main, which runs every registered benchmark.
BENCHMARK_MAIN();
