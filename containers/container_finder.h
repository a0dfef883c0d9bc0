// SPDX-License-Identifier: Apache-2.0
// Finds the firmware containers of one input as it is read: Add() takes
// the input's bytes block after block (any split gives the same
// containers, so a pipe gives what the file gives), Finish() ends it, and
// containers() are then every container found, in order of offset.
//
// How: each block is scanned for the two bytes that begin each format's
// magic (tar's "us" of "ustar", 257 bytes into its header); at each such
// position a reader of that format (containers/container_reader.h) is
// started on the bytes from the container's first byte once the input runs
// kDecide bytes past it (the last kHistory bytes before a block are kept
// for that), and fed every later block until it finishes or rejects the
// candidate.
//
// Not listed: a candidate of a format that starts inside a container of
// the same format already listed, or being read past its header's tests
// (a tar member's header, a JFFS2 node or a UBI eraseblock is part of the
// container that holds it, not a container of its own; a tar stored whole
// in a tar is thus not listed either); and a candidate found while
// kMaxLive readers are open (a container missed, never one claimed).
//
// Memory: kHistory bytes, the open readers (each a fixed size: one header
// or chunk head at most, a zlib decoder for a PNG's image data), and the
// containers found (about 200 bytes each with their checks, kMaxListed at
// most).
#ifndef SKORVAN_CONTAINERS_CONTAINER_FINDER_H_
#define SKORVAN_CONTAINERS_CONTAINER_FINDER_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "containers/container.h"
#include "containers/container_reader.h"

namespace skorvan {

class ContainerFinder {
 public:
  static constexpr std::size_t kHistory = 512;
  static constexpr std::size_t kMaxLive = 64;
  // Containers kept for the list, at most (each about 200 bytes): past
  // that, a container found is not listed (a gap, never a claim).
  static constexpr std::size_t kMaxListed = 100000;
  // A candidate is decided (opened, or dropped as covered or over the
  // limit) once the input runs kDecide bytes past it: every reader's state
  // then is the same for any split of the input.
  static constexpr std::size_t kDecide = kHistory;

  void Add(std::span<const std::uint8_t> block);
  void Finish();
  // Every container, in order of offset (after Finish).
  const std::vector<Container>& containers() const { return found_; }
  // A container listed, or a candidate being read, begins before `end`: a
  // stream that ends there may hold one or lie inside one (streams are
  // handed on once they end, and the blocks reach this finder first).
  bool MayMeet(std::uint64_t end) const;
  std::uint64_t total() const { return total_; }
  // Every container that begins before this offset has been listed (and
  // handed to the listener): no candidate before it is still being read or
  // waiting to be decided. After Finish, the largest offset.
  std::uint64_t settled() const;
  // Called with each container as it is listed: once it ends, so not in
  // order of offset (a container ends after those inside it).
  void set_listener(std::function<void(const Container&)> listener) { listener_ = std::move(listener); }

  // The candidate positions of `bytes` (its pairs at [0, size - 1)), as
  // (position of the pair, format), for tests and the scan itself.
  struct Pair {
    std::size_t position;
    ContainerFormat format;
  };
  static void FindPairs(std::span<const std::uint8_t> bytes, std::vector<Pair>& out);

 private:
  struct Live {
    std::uint64_t offset;
    std::uint64_t next;  // the next byte it is to be fed
    std::unique_ptr<ContainerReader> reader;
  };
  struct Candidate {
    std::uint64_t offset;
    ContainerFormat format;
  };

  // Feeds every open reader the bytes of `block` (at `base`) up to `until`.
  void FeedUntil(std::span<const std::uint8_t> block, std::uint64_t base, std::uint64_t until);
  // Opens a reader for `candidate` (unless it is covered or kMaxLive are
  // open) and feeds it its first bytes, `first` then `then`.
  void Open(const Candidate& candidate, std::span<const std::uint8_t> first, std::span<const std::uint8_t> then);
  void Record(Container container);
  bool Covered(const Candidate& candidate) const;

  std::uint8_t history_[kHistory] = {};
  std::size_t history_size_ = 0;
  std::uint64_t total_ = 0;
  std::vector<Live> live_;
  std::vector<Container> found_;
  std::array<std::uint64_t, kContainerFormatCount> listed_end_{};
  std::uint64_t first_listed_ = ~0ull;
  std::vector<Pair> pairs_;
  // Candidates found, in order of offset, waiting to be decided.
  std::vector<Candidate> pending_;
  std::size_t next_pending_ = 0;
  bool finished_ = false;
  std::function<void(const Container&)> listener_;
};

}  // namespace skorvan

#endif  // SKORVAN_CONTAINERS_CONTAINER_FINDER_H_
