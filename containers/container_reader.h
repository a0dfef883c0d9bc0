// SPDX-License-Identifier: Apache-2.0
// A reader of one container format, fed the input's bytes from the
// candidate's first byte on, in pieces of any size (a pipe's reads give
// what the file's give). A reader asks for its next bytes in one of two
// ways: Gather(n) hands it the next n bytes whole (a header, a chunk's
// head: at most kMaxGather), Pass(n) lets the next n bytes go by, piece by
// piece, through Passing() (a payload, summed or hashed on the way). When
// either is done, Step() says what comes next. A reader holds the bytes of
// one Gather at most: its memory is fixed, whatever sizes the file claims.
//
// Life: Feed() until it says kDone (the container is Result()) or kReject
// (no container here); if the input ends first, End() gives the container
// as `truncated` if its header had passed (Claim()), or cut where the
// format allows it to end (CleanEnd()).
#ifndef SKORVAN_CONTAINERS_CONTAINER_READER_H_
#define SKORVAN_CONTAINERS_CONTAINER_READER_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "containers/container.h"

namespace skorvan {

class ContainerReader {
 public:
  enum class Verdict { kMore, kDone, kReject };
  static constexpr std::size_t kMaxGather = 4096;

  virtual ~ContainerReader() = default;
  ContainerReader(const ContainerReader&) = delete;
  ContainerReader& operator=(const ContainerReader&) = delete;

  // The candidate's next bytes. After kDone or kReject, nothing more.
  Verdict Feed(std::span<const std::uint8_t> bytes);
  // The input has ended: the container, if there is one.
  std::optional<Container> End();
  // The finished container (after kDone), at `offset`.
  Container Result(std::uint64_t offset) const;
  // The header has passed its check or its structural tests.
  bool claimed() const { return claimed_; }
  ContainerFormat format() const { return format_; }

 protected:
  ContainerReader(ContainerFormat format, std::initializer_list<std::string_view> checks);

  void Gather(std::size_t n);
  void Pass(std::uint64_t n);
  // A Gather's bytes, or an empty span after a Pass.
  virtual Verdict Step(std::span<const std::uint8_t> gathered) = 0;
  virtual void Passing(std::span<const std::uint8_t> /*piece*/) {}
  // Where the container ends if the input ends now without cutting it.
  virtual std::optional<std::uint64_t> CleanEnd() const { return std::nullopt; }

  // The header has passed: its bytes are those taken so far, or the first
  // `header` of them. Only the first call counts.
  void Claim() { Claim(position_); }
  void Claim(std::uint64_t header) {
    if (!claimed_) header_ = header;
    claimed_ = true;
  }
  // Records one instance of check `index`: a failure stays.
  void Mark(std::size_t index, bool ok);
  void MarkNotPresent(std::size_t /*index*/) {}
  // Ends the container at `length` bytes from its start.
  Verdict Done(std::uint64_t length) {
    length_ = length;
    return Verdict::kDone;
  }
  // The bytes fed so far that the reader has taken.
  std::uint64_t position() const { return position_; }

 private:
  ContainerFormat format_;
  std::vector<ContainerCheck> checks_;
  std::vector<std::uint8_t> buffer_;
  std::size_t gather_ = 0;     // bytes the current Gather wants (0: passing)
  std::uint64_t pass_ = 0;     // bytes left of the current Pass
  std::uint64_t position_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t header_ = 0;
  bool claimed_ = false;
  bool finished_ = false;
};

// A reader for each format.
std::unique_ptr<ContainerReader> MakeContainerReader(ContainerFormat format);

// Each format's reader (in the files named after their kind).
std::unique_ptr<ContainerReader> MakeUImageReader();
std::unique_ptr<ContainerReader> MakeTrxReader();
std::unique_ptr<ContainerReader> MakeSquashfsReader();
std::unique_ptr<ContainerReader> MakeUbiReader();
std::unique_ptr<ContainerReader> MakeJffs2Reader();
std::unique_ptr<ContainerReader> MakeTarReader();
std::unique_ptr<ContainerReader> MakeCpioReader();
std::unique_ptr<ContainerReader> MakeAndroidBootReader();
std::unique_ptr<ContainerReader> MakeAndroidSparseReader();
std::unique_ptr<ContainerReader> MakePngReader();

}  // namespace skorvan

#endif  // SKORVAN_CONTAINERS_CONTAINER_READER_H_
