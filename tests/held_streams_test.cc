// SPDX-License-Identifier: Apache-2.0
// Streams held while an earlier candidate is open are all handed on, in
// order, however many they are and however the input is split: the held
// streams and the finder's queue keep what memory cannot hold in a
// temporary file (made small here so that it is used).
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/record_spill.h"
#include "streams/background_finder.h"
#include "streams/held_streams.h"
#include "streams/stream_finder.h"
#include "tests/scoped_finder_thread.h"
#include "tests/zlib_compress.h"

namespace skorvan {
namespace {

using Bytes = std::vector<std::uint8_t>;

CodecStream At(std::uint64_t offset, std::uint64_t tag) {
  CodecStream stream;
  stream.offset = offset;
  stream.length = tag;  // which stream it is among those of one offset
  return stream;
}

// Streams added in any order of offset (many of one offset), taken back
// part by part between adds: each taken is the first of the model, a
// stable sort by offset of those held.
TEST(HeldStreamsTest, TakesBackInOrderOfOffsetWhateverIsSpilled) {
  for (const std::size_t in_memory : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{100000}}) {
    SCOPED_TRACE(in_memory);
    HeldStreams held(in_memory);
    std::multimap<std::uint64_t, std::uint64_t> model;
    std::mt19937 rng(31);
    std::uint64_t tag = 0, floor = 0;
    for (int round = 0; round < 40; ++round) {
      const int adds = static_cast<int>(rng() % 700);
      for (int i = 0; i < adds; ++i) {
        // At or after the last offset taken, as the finder adds them.
        const std::uint64_t offset = floor + rng() % 5000;
        held.Add(At(offset, tag));
        model.emplace(offset, tag++);
      }
      ASSERT_EQ(held.size(), model.size());
      const std::uint64_t before = floor + rng() % 6000;
      while (!model.empty() && model.begin()->first < before) {
        ASSERT_FALSE(held.empty());
        ASSERT_EQ(held.first_offset(), model.begin()->first);
        const CodecStream taken = held.TakeFirst();
        EXPECT_EQ(taken.offset, model.begin()->first);
        EXPECT_EQ(*taken.length, model.begin()->second);
        model.erase(model.begin());
      }
      floor = std::max(floor, before);
    }
    while (!model.empty()) {
      const CodecStream taken = held.TakeFirst();
      EXPECT_EQ(*taken.length, model.begin()->second);
      model.erase(model.begin());
    }
    EXPECT_TRUE(held.empty());
  }
}

TEST(RecordQueueTest, HandsOnFirstInFirstOutAcrossItsFile) {
  RecordQueue<std::uint64_t> queue("(a test's temporary file)");
  std::vector<std::uint64_t> taken;
  std::uint64_t next = 0;
  // More than one batch, less than one, exactly one, several.
  for (const std::size_t n : {std::size_t{10000}, std::size_t{5}, RecordQueue<std::uint64_t>::kHeld,
                              std::size_t{3 * 4096 + 1}, std::size_t{0}}) {
    for (std::size_t i = 0; i < n; ++i) queue.Push(next++);
    queue.TakeAll([&](const std::uint64_t& record) { taken.push_back(record); });
    EXPECT_TRUE(queue.empty());
    ASSERT_EQ(taken.size(), next);
  }
  for (std::uint64_t i = 0; i < next; ++i) ASSERT_EQ(taken[i], i);
}

// An xz stream of `plain`, made by liblzma.
Bytes Xz(const std::string& plain) {
  Bytes out(plain.size() + 1024);
  std::size_t size = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(plain.data()),
                                    plain.size(), out.data(), &size, out.size()),
            LZMA_OK);
  out.resize(size);
  return out;
}

// A zlib stream of stored blocks (78 01, then blocks of up to 65535 bytes)
// holding `members` gzip members and then an xz stream, ending in a block
// of the reserved type: the zlib candidate stays open to the end and fails
// there, so that every stream inside it is held until then. `expected`
// gets each stream's offset, length and codec.
Bytes HeldBehindAZlibCandidate(std::size_t members, std::vector<std::string>& expected) {
  const std::string text = "held behind an open candidate";
  const Bytes member = test_support::ZlibCompress(Bytes(text.begin(), text.end()), 9, 31);
  const Bytes xz = Xz(std::string(3000, 'x') + text);
  Bytes data = {0x78, 0x01};
  auto stored = [&](const std::vector<Bytes>& parts) {
    std::size_t length = 0;
    for (const Bytes& p : parts) length += p.size();
    data.push_back(0x00);
    for (const std::size_t v : {length, length ^ 0xFFFF}) {
      data.push_back(static_cast<std::uint8_t>(v));
      data.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    for (const Bytes& p : parts) data.insert(data.end(), p.begin(), p.end());
  };
  const std::size_t per_block = 65535 / member.size();
  for (std::size_t done = 0; done < members;) {
    const std::size_t n = std::min(per_block, members - done);
    std::vector<Bytes> parts(n, member);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = data.size() + 5 + i * member.size();
      expected.push_back(std::to_string(at) + " " + std::to_string(member.size()) + " gzip");
    }
    stored(parts);
    done += n;
  }
  expected.push_back(std::to_string(data.size() + 5) + " " + std::to_string(xz.size()) + " xz");
  stored({xz});
  data.insert(data.end(), {0x07, 0xFF, 0xFF, 0xFF});  // a block of type 11, reserved
  return data;
}

struct Listing : BackgroundFinder::Receiver {
  std::vector<std::string> streams;
  std::size_t verified = 0;
  void OnStream(const CodecStream& s) override {
    streams.push_back(std::to_string(s.offset) + " " + std::to_string(s.length.value_or(0)) + " " +
                      std::string(CodecName(s.codec)));
    verified += s.status == StreamStatus::kVerified;
  }
};

// Feeds `data` in pieces of `piece` bytes (0: random sizes up to 9000).
template <typename Finder>
void Feed(Finder& finder, const Bytes& data, std::size_t piece) {
  std::mt19937 rng(5);
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t n = std::min(data.size() - at, piece != 0 ? piece : 1 + rng() % 9000);
    finder.Add(std::span<const std::uint8_t>(data.data() + at, n));
    at += n;
  }
  finder.Finish();
}

TEST(HeldStreamsTest, EveryStreamHeldBehindAnOpenCandidateIsListedForAnySplit) {
  std::vector<std::string> expected;
  const Bytes data = HeldBehindAZlibCandidate(5000, expected);
  ASSERT_EQ(expected.size(), 5001u);
  for (const std::size_t held_in_memory : {std::size_t{7}, std::size_t{1000}, kHeldInMemory}) {
    for (const std::size_t piece : {data.size(), std::size_t{65536}, std::size_t{4096}, std::size_t{1},
                                    std::size_t{0}}) {
      SCOPED_TRACE("held in memory " + std::to_string(held_in_memory) + ", pieces " + std::to_string(piece));
      Listing listing;
      StreamFinder finder(listing, StreamOptions{}, kOutputCapBase, held_in_memory);
      Feed(finder, data, piece);
      EXPECT_EQ(listing.streams, expected);
      EXPECT_EQ(listing.verified, expected.size());
    }
  }
  // On the finder's thread: the 5001 streams come out in one block, more
  // than the queue to the caller holds in memory; and a lone member, which
  // comes out only when the finder finishes, after the thread has handed
  // over its queue.
  const std::string text = "alone";
  const Bytes alone = test_support::ZlibCompress(Bytes(text.begin(), text.end()), 9, 31);
  for (const char* thread : {"1", "0"}) {
    SCOPED_TRACE(std::string("SKORVAN_FINDER_THREAD=") + thread);
    test_support::ScopedFinderThread forced(thread);
    Listing listing;
    BackgroundFinder finder(listing);
    Feed(finder, data, 4096);
    EXPECT_EQ(listing.streams, expected);
    Listing lone;
    BackgroundFinder lone_finder(lone);
    Feed(lone_finder, alone, 0);
    EXPECT_EQ(lone.streams, std::vector<std::string>{"0 " + std::to_string(alone.size()) + " gzip"});
  }
}

}  // namespace
}  // namespace skorvan
