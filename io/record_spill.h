// SPDX-License-Identifier: Apache-2.0
// Records kept in order in memory that does not grow with their number:
// up to a batch of them in memory, and whole batches in an unnamed
// temporary file (in $TMPDIR, else /tmp) as they fill, read back once at
// the end. Where no temporary file can be made or written, the records
// stay in memory: none is ever lost.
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

// The unnamed temporary file of a RecordSpill: bytes appended, then read
// back from the start.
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
  // Goes back to the start for Read.
  void Rewind();
  // Reads the next bytes.size() bytes written; a short or failed read
  // throws Failure{kReadError, name}.
  void Read(std::span<std::byte> bytes);

 private:
  std::string name_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

// Records of a trivially copyable type, kHeld at a time in memory.
template <typename Record>
class RecordSpill {
  static_assert(std::is_trivially_copyable_v<Record>, "records are spilled as bytes");

 public:
  static constexpr std::size_t kHeld = 4096;
  explicit RecordSpill(std::string name) : file_(std::move(name)) {}

  void Add(const Record& record) {
    held_.push_back(record);
    if (held_.size() >= kHeld && !no_file_) Spill();
  }

  // Calls `each` with every record added, in order. A failed read of the
  // temporary file throws Failure{kReadError}.
  void ForEach(const std::function<void(const Record&)>& each) {
    if (spilled_ > 0) {
      file_.Rewind();
      std::vector<Record> batch(kHeld);
      for (std::uint64_t left = spilled_; left > 0;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kHeld));
        file_.Read(std::as_writable_bytes(std::span(batch.data(), want)));
        for (std::size_t i = 0; i < want; ++i) each(batch[i]);
        left -= want;
      }
    }
    for (const Record& record : held_) each(record);
  }

 private:
  // Counted as spilled only once written whole; after a failure the rest
  // stays in memory.
  void Spill() {
    if (!file_.Append(std::as_bytes(std::span(held_)))) {
      no_file_ = true;
      return;
    }
    spilled_ += held_.size();
    held_.clear();
  }

  std::vector<Record> held_;
  SpillFile file_;
  std::uint64_t spilled_ = 0;  // records written whole to the file
  bool no_file_ = false;       // no temporary file can be used: keep all
};

}  // namespace skorvan

#endif  // SKORVAN_IO_RECORD_SPILL_H_
