// SPDX-License-Identifier: Apache-2.0
// Byte counting and the statistics over random data.
//
// For the message (the input less a few bytes that choose cut lengths, a
// range and a repeat count):
//   - CountBytes in one call equals a plain per-byte count, and equals
//     CountBytes over the message cut into pieces;
//   - the counts sum to the length, 0 <= H <= 8, the percentage and the
//     redundancy lie within 0..100, the mean is length / 256, the standard
//     deviation is finite and within 0..length / 16;
//   - CountRange over a file holding the message (for one input in four),
//     for a random offset and length (absurd ones included), counts exactly
//     the bytes of the range that the file holds;
//   - CheckRange accepts a range only inside the file and in order;
//   - the sequence sums gathered in the MD5 rounds over the message cut
//     into pieces equal AddSequence's over it, and the figures stay within
//     their bounds (serial correlation in [-1, 1], pi in [0, 4]).
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/byte_histogram.h"
#include "core/figures.h"
#include "digest/md5.h"
#include "io/file_source.h"
#include "range/range.h"
#include "whole/whole.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "counting_fuzzer: %s\n", what);
  std::abort();
}

void Require(bool condition, const char* what) {
  if (!condition) Fail(what);
}

skorvan::ByteHistogram PlainCount(const std::uint8_t* bytes, std::size_t length) {
  skorvan::ByteHistogram histogram;
  for (std::size_t i = 0; i < length; ++i) ++histogram.counts[bytes[i]];
  return histogram;
}

void CheckStatistics(const skorvan::ByteHistogram& histogram, std::size_t length) {
  const double n = static_cast<double>(length);
  const double entropy = skorvan::HistogramEntropy(histogram, n);
  Require(entropy >= 0 && entropy <= 8, "entropy outside 0..8");
  const double percent = skorvan::EntropyPercent(entropy);
  const double redundancy = skorvan::Redundancy(entropy);
  Require(percent >= 0 && percent <= 100, "percentage outside 0..100");
  Require(redundancy >= 0 && redundancy <= 100, "redundancy outside 0..100");
  Require(skorvan::HistogramMean(histogram) == n / 256, "mean is not length / 256");
  const double deviation = skorvan::HistogramStdDev(histogram);
  Require(std::isfinite(deviation) && deviation >= 0 && deviation <= n / 16 * (1 + 1e-12),
          "standard deviation out of bounds");
}

// A file that holds the message, named by a path that InputFile can open.
class MessageFile {
 public:
  MessageFile() {
    fd_ = ::memfd_create("counting-fuzzer", 0);
    Require(fd_ >= 0, "memfd_create failed");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  void Hold(const std::vector<std::uint8_t>& message) {
    Require(::ftruncate(fd_, 0) == 0, "ftruncate failed");
    std::size_t at = 0;
    while (at < message.size()) {
      const ssize_t n =
          ::pwrite(fd_, message.data() + at, message.size() - at, static_cast<off_t>(at));
      Require(n > 0, "pwrite failed");
      at += static_cast<std::size_t>(n);
    }
  }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

void CheckFileRange(const std::vector<std::uint8_t>& message, std::uint64_t offset,
                    std::uint64_t length) {
  static MessageFile* const file = new MessageFile;
  file->Hold(message);
  skorvan::InputFile input(file->path());
  skorvan::ByteHistogram range;
  const std::uint64_t counted = skorvan::CountRange(input, offset, length, range);
  const std::size_t first =
      static_cast<std::size_t>(std::min<std::uint64_t>(offset, message.size()));
  const std::size_t last =
      static_cast<std::size_t>(std::min<std::uint64_t>(message.size() - first, length)) + first;
  Require(counted == last - first, "CountRange counted the wrong number of bytes");
  Require(range == PlainCount(message.data() + first, last - first),
          "CountRange counted other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::vector<std::size_t> cuts(provider.ConsumeIntegralInRange<std::size_t>(1, 8));
  // Counted down, so that an input that runs out gives long pieces.
  for (std::size_t& cut : cuts) cut = 4096 - provider.ConsumeIntegralInRange<std::size_t>(0, 4095);
  const std::uint64_t offset = provider.ConsumeBool()
                                   ? provider.ConsumeIntegral<std::uint64_t>()
                                   : provider.ConsumeIntegralInRange<std::uint64_t>(0, 300);
  const std::uint64_t length = provider.ConsumeBool()
                                   ? provider.ConsumeIntegral<std::uint64_t>()
                                   : provider.ConsumeIntegralInRange<std::uint64_t>(0, 300);
  const double start = provider.ConsumeFloatingPoint<double>();
  const double end = provider.ConsumeFloatingPoint<double>();
  const int repeats = provider.ConsumeBool() ? provider.ConsumeIntegralInRange<int>(2, 16) : 1;
  // Reading a file costs far more than counting: one input in four does.
  const bool through_a_file = provider.ConsumeIntegralInRange<int>(0, 3) == 0;
  const std::vector<std::uint8_t> unit = provider.ConsumeRemainingBytes<std::uint8_t>();
  std::vector<std::uint8_t> message;
  for (int i = 0; i < repeats; ++i) message.insert(message.end(), unit.begin(), unit.end());

  // One call, pieces, and a plain count agree; the counts sum to the length.
  skorvan::ByteHistogram whole;
  skorvan::CountBytes(message, whole);
  Require(whole == PlainCount(message.data(), message.size()),
          "CountBytes differs from a plain count");
  Require(whole.Total() == message.size(), "counts do not sum to the length");
  skorvan::ByteHistogram pieces;
  for (std::size_t at = 0, piece = 0; at < message.size(); ++piece) {
    const std::size_t n = std::min(cuts[piece % cuts.size()], message.size() - at);
    skorvan::CountBytes(std::span<const std::uint8_t>(message.data() + at, n), pieces);
    at += n;
  }
  Require(pieces == whole, "counting in pieces differs from counting in one call");
  CheckStatistics(whole, message.size());

  // The sequence sums: in the rounds, over the pieces, as in one call.
  {
    const skorvan::Md5Engine engine;
    skorvan::Md5Context context{};
    engine.Init(context);
    static skorvan::Md5ByteTally tally;
    tally = {};
    skorvan::SequenceSums fused, plain;
    for (std::size_t at = 0, piece = 0; at < message.size(); ++piece) {
      const std::size_t n = std::min(cuts[piece % cuts.size()], message.size() - at);
      engine.UpdateCountingSequence(context, message.data() + at, n, tally, fused);
      at += n;
    }
    skorvan::AddSequence(message, plain);
    Require(fused.length == plain.length && fused.adjacent_products == plain.adjacent_products &&
                fused.groups == plain.groups && fused.inside == plain.inside &&
                (message.empty() || (fused.first == plain.first && fused.last == plain.last)),
            "the sums of the rounds differ from AddSequence's");
    const skorvan::ByteFigures f =
        skorvan::MeasureFigures(whole, static_cast<double>(message.size()), &fused);
    Require(!f.serial_correlation || (*f.serial_correlation >= -1 - 1e-12 &&
                                      *f.serial_correlation <= 1 + 1e-12),
            "serial correlation outside [-1, 1]");
    Require(!f.monte_carlo_pi || (*f.monte_carlo_pi >= 0 && *f.monte_carlo_pi <= 4),
            "Monte Carlo pi outside [0, 4]");
    Require(f.monte_carlo_pi.has_value() == (message.size() >= 6), "pi defined wrongly");
  }

  // A range of a file: exactly the bytes of the range that the file holds.
  if (through_a_file) CheckFileRange(message, offset, length);

  // A range given as two numbers: accepted only inside the file and in order.
  if (const auto checked = skorvan::CheckRange(start, end, message.size())) {
    Require(std::isfinite(start) && std::isfinite(end) && start >= 0 && start <= end &&
                end <= static_cast<double>(message.size()),
            "CheckRange accepted a range outside the file");
    Require(checked->offset + checked->length <= message.size(),
            "checked range runs past the file");
  } else {
    Require(!(std::isfinite(start) && std::isfinite(end) && start >= 0 && start <= end &&
              end <= static_cast<double>(message.size())),
            "CheckRange refused a range inside the file");
  }
  return 0;
}
