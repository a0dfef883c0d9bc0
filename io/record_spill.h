// SPDX-License-Identifier: Apache-2.0
// Records kept in order in memory that does not grow with their number:
// up to a batch of them in memory, and whole batches in an unnamed
// temporary file (in $TMPDIR, else /tmp) as they fill. RecordSpill reads
// them back once at the end; RecordQueue hands them on in order as often
// as its owner asks. Where no temporary file can be made or written, the
// records stay in memory: none is ever lost.
#ifndef SKORVAN_IO_RECORD_SPILL_H_
#define SKORVAN_IO_RECORD_SPILL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace skorvan {

// The unnamed temporary file of a RecordQueue: bytes appended, and read
// back from anywhere.
class SpillFile {
 public:
  // `name` stands for the file in failures ("(the map's temporary file)").
  explicit SpillFile(std::string name) : name_(std::move(name)) {}
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Appends `bytes` and flushes them; false when no file can be made or
  // the bytes cannot be written whole (none of them then counts as
  // written, and the file takes no more).
  bool Append(std::span<const std::byte> bytes);
  // Reads bytes.size() bytes from `offset` of those appended; a short or
  // failed read throws Failure{kReadError, name}.
  void ReadAt(std::uint64_t offset, std::span<std::byte> bytes);
  // The bytes appended since the file was made or last emptied.
  std::uint64_t size() const { return size_; }
  // Forgets every byte appended, giving their room back; a file that could
  // not be emptied takes no more (Append then returns false).
  void Clear();

 private:
  std::string name_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::uint64_t size_ = 0;
};

// Records of a trivially copyable type handed on first in, first out, with
// at most kHeld of them in memory: a queue that is filled faster than it is
// emptied keeps the rest in its temporary file.
template <typename Record>
class RecordQueue {
  static_assert(std::is_trivially_copyable_v<Record>, "records are spilled as bytes");

 public:
  static constexpr std::size_t kHeld = 4096;
  explicit RecordQueue(std::string name) : file_(std::move(name)) {}

  void Push(const Record& record) {
    tail_.push_back(record);
    if (tail_.size() >= kHeld && !no_file_) Spill();
  }
  bool empty() const { return head_at_ == head_.size() && spilled_ == taken_ && tail_.empty(); }
  std::uint64_t size() const { return (head_.size() - head_at_) + (spilled_ - taken_) + tail_.size(); }

  // The first record not yet taken; the queue must not be empty. A failed
  // read of the temporary file throws Failure{kReadError}.
  const Record& Front() {
    if (head_at_ == head_.size()) Refill();
    return head_[head_at_];
  }
  // Forgets the first record; the queue must not be empty.
  void Pop() {
    if (head_at_ == head_.size()) Refill();
    ++head_at_;
  }

  // Calls `each` with every record pushed and not yet taken, in order, and
  // forgets them. A failed read of the temporary file throws
  // Failure{kReadError}.
  void TakeAll(const std::function<void(const Record&)>& each) {
    while (!empty()) {
      each(Front());
      Pop();
    }
  }

 private:
  void Spill() {
    if (!file_.Append(std::as_bytes(std::span(tail_)))) {
      no_file_ = true;
      return;
    }
    spilled_ += tail_.size();
    tail_.clear();
  }
  // The next records in order into head_: a batch from the file, else
  // those not yet spilled. The file is emptied once read whole.
  void Refill() {
    head_.clear();
    head_at_ = 0;
    if (taken_ < spilled_) {
      head_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(spilled_ - taken_, kHeld)));
      file_.ReadAt(taken_ * sizeof(Record), std::as_writable_bytes(std::span(head_)));
      taken_ += head_.size();
      if (taken_ == spilled_) {
        file_.Clear();
        spilled_ = taken_ = 0;
      }
    } else {
      head_.swap(tail_);
    }
  }

  std::vector<Record> head_;  // taken from head_at_ on
  std::size_t head_at_ = 0;
  std::vector<Record> tail_;
  SpillFile file_;
  std::uint64_t spilled_ = 0;  // records written whole to the file
  std::uint64_t taken_ = 0;    // of those, handed on
  bool no_file_ = false;
};

// Records kept, kHeld at a time in memory, and read back once: a queue
// emptied at the end.
template <typename Record>
class RecordSpill : public RecordQueue<Record> {
 public:
  using RecordQueue<Record>::RecordQueue;
  void Add(const Record& record) { this->Push(record); }
  // Calls `each` with every record added, in order (once: the records are
  // then forgotten). A failed read of the temporary file throws
  // Failure{kReadError}.
  void ForEach(const std::function<void(const Record&)>& each) { this->TakeAll(each); }
};

}  // namespace skorvan

#endif  // SKORVAN_IO_RECORD_SPILL_H_
