// SPDX-License-Identifier: Apache-2.0
// The stream finder run on its own thread hands on what the same finder fed
// inline hands on, whatever the blocks' sizes and whichever side scans them:
// every stream, in order of offset, on the caller's thread, each before the
// settled offset that passes it, and the same summary.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "streams/background_finder.h"
#include "streams/stream_finder.h"
#include "tests/scoped_finder_thread.h"
#include "tests/zlib_compress.h"

namespace skorvan {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Describe(const CodecStream& s) {
  std::ostringstream out;
  out << s.offset << " " << (s.length ? std::to_string(*s.length) : "-") << " "
      << CodecName(s.codec) << " " << StatusName(s.status) << " "
      << (s.decoded_size ? std::to_string(*s.decoded_size) : "-");
  return out.str();
}

struct Listing : StreamSink {
  std::vector<std::string> streams;
  void OnStream(const CodecStream& stream) override { streams.push_back(Describe(stream)); }
};

// Records what the background finder hands on, and checks the contract of
// each call as it comes.
class CheckedReceiver : public BackgroundFinder::Receiver {
 public:
  void OnStream(const CodecStream& stream) override {
    EXPECT_EQ(std::this_thread::get_id(), caller_);
    EXPECT_GE(stream.offset, settled_) << "a stream after the offset that settled it";
    EXPECT_GE(stream.offset, last_offset_) << "streams out of order";
    last_offset_ = stream.offset;
    streams.push_back(Describe(stream));
  }
  void Settled(std::uint64_t offset) override {
    EXPECT_EQ(std::this_thread::get_id(), caller_);
    EXPECT_GE(offset, settled_) << "the settled offset went back";
    settled_ = offset;
  }
  std::vector<std::string> streams;

 private:
  std::thread::id caller_ = std::this_thread::get_id();
  std::uint64_t settled_ = 0, last_offset_ = 0;
};

Bytes RandomBytes(std::size_t n, std::mt19937& rng) {
  Bytes bytes(n);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Text of a small vocabulary: it compresses about four to one, so that a
// stream of it keeps a decoder busy over many blocks.
Bytes Text(std::size_t n, std::mt19937& rng) {
  static const char* const kWords[] = {"entropy ", "stream ", "block ", "header ",  "the ",
                                       "of ",      "ring ",   "slot ",  "thread\n", "a "};
  std::string text;
  while (text.size() < n) text += kWords[rng() % std::size(kWords)];
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// Random filler with zlib and gzip streams (window_bits 15 and 31) planted
// at odd offsets: short ones, and long ones that the finder decodes over many blocks.
Bytes Input() {
  std::mt19937 rng(2026);
  Bytes input = RandomBytes(100'003, rng);
  for (const std::size_t text : {5'000u, 3'000'000u, 70'000u, 6'000'000u, 1'000u}) {
    for (const int window_bits : {15, 31}) {
      const Bytes stream = test_support::ZlibCompress(Text(text, rng), 6, window_bits);
      input.insert(input.end(), stream.begin(), stream.end());
      const Bytes filler = RandomBytes(rng() % 300'000 + 1, rng);
      input.insert(input.end(), filler.begin(), filler.end());
    }
  }
  return input;
}

// Both finders search for raw deflate and LZMA-alone too: the scan at its
// widest on either thread.
constexpr StreamOptions kHeaderless{.headerless = true};

std::vector<std::string> Inline(const Bytes& input, StreamSummary& summary) {
  Listing listing;
  StreamFinder finder(listing, kHeaderless);
  finder.Add(input);
  finder.Finish();
  summary = finder.summary();
  return listing.streams;
}

TEST(BackgroundFinderTest, HandsOnWhatTheInlineFinderFindsForAnyBlocks) {
  const Bytes input = Input();
  StreamSummary expected_summary;
  const std::vector<std::string> expected = Inline(input, expected_summary);
  ASSERT_EQ(expected.size(), 10u);  // each planted stream, and nothing in the filler
  ASSERT_EQ(expected_summary.verified, 10u);

  struct Case {
    const char* name;
    std::size_t smallest, largest;  // block sizes, drawn between
    bool growing;  // the largest doubles block by block, from `smallest` on
  };
  const Case cases[] = {
      {"the reads' size", 256 * 1024, 256 * 1024, false},
      {"small blocks", 1, 4096, false},
      {"sizes from 0 to 1 MiB", 0, 1024 * 1024, false},
      // Small blocks first, then larger ones: a pooled buffer is made anew.
      {"growing blocks", 1, 3 * 1024 * 1024, true},
  };
  // The long streams are scanned by the caller while the thread decodes
  // them, the filler by the thread: both sides scan in each case.
  test_support::ScopedFinderThread forced("1");  // whatever the machine's cores
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckedReceiver receiver;
    BackgroundFinder finder(receiver, kHeaderless);
    std::mt19937 rng(7);
    std::size_t at = 0;
    std::size_t largest = c.growing ? c.smallest : c.largest;
    while (at < input.size()) {
      if (c.growing) largest = std::min(c.largest, largest * 2 + 1);
      const std::size_t n =
          std::min(input.size() - at, c.smallest + rng() % (largest - c.smallest + 1));
      finder.Add(std::span<const std::uint8_t>(input.data() + at, n));
      at += n;
    }
    finder.Finish();
    EXPECT_EQ(receiver.streams, expected);
    EXPECT_EQ(finder.total(), input.size());
    EXPECT_EQ(finder.summary().streams, expected_summary.streams);
    EXPECT_EQ(finder.summary().verified, expected_summary.verified);
    EXPECT_EQ(finder.summary().bytes, expected_summary.bytes);
  }
}

// After a failed read, the streams that the blocks read before it settle
// are handed on, in order, as the inline finder fed the same blocks hands
// them on: the thread feeds every block added first. The finder can then be
// dropped without Finish.
TEST(BackgroundFinderTest, DrainAfterAFailedReadHandsOnTheStreamsOfTheBlocksRead) {
  const Bytes input = Input();
  const std::span<const std::uint8_t> read(input.data(), input.size() / 2);
  Listing inline_listing;
  {
    StreamFinder finder(inline_listing, kHeaderless);
    finder.Add(read);
  }
  ASSERT_GE(inline_listing.streams.size(), 4u);  // the short ones, and a long one
  for (const char* thread : {"1", "0"}) {
    SCOPED_TRACE(std::string("SKORVAN_FINDER_THREAD=") + thread);
    test_support::ScopedFinderThread forced(thread);
    CheckedReceiver receiver;
    {
      BackgroundFinder finder(receiver, kHeaderless);
      for (std::size_t at = 0; at < read.size(); at += 65536) {
        finder.Add(read.subspan(at, std::min<std::size_t>(65536, read.size() - at)));
      }
      finder.DrainAfterReadFailure();
    }
    EXPECT_EQ(receiver.streams, inline_listing.streams);
  }
}

}  // namespace
}  // namespace skorvan
