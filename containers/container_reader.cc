// SPDX-License-Identifier: Apache-2.0
#include "containers/container_reader.h"

#include <algorithm>
#include <cstring>

namespace skorvan {

// Each named check starts as kNotPresent, in the order given, so the index that Mark takes is the
// check's position in this list.
ContainerReader::ContainerReader(ContainerFormat format, std::initializer_list<std::string_view> checks)
    : format_(format) {
  for (std::string_view name : checks) checks_.push_back({name, CheckState::kNotPresent});
}

// Requests are capped at kMaxGather: Gather(10000) hands Step 4096 bytes. Clearing pass_ makes
// Feed's gathering branch run next.
void ContainerReader::Gather(std::size_t n) {
  gather_ = std::min(n, kMaxGather);
  buffer_.clear();
  pass_ = 0;
}

void ContainerReader::Pass(std::uint64_t n) {
  gather_ = 0;
  pass_ = n;
}

// A failure overrides any earlier state, and a later success never clears it. A success only
// raises kNotPresent to kOk.
void ContainerReader::Mark(std::size_t index, bool ok) {
  CheckState& state = checks_[index].state;
  if (!ok) {
    state = CheckState::kFailed;
  } else if (state == CheckState::kNotPresent) {
    state = CheckState::kOk;
  }
}

// The loop fills the current Gather or Pass from `bytes`, then calls Step, and repeats while bytes
// remain or a step asks for none.
ContainerReader::Verdict ContainerReader::Feed(std::span<const std::uint8_t> bytes) {
  if (finished_) return Verdict::kDone;
  while (true) {
    // A step of no bytes is done at once.
    if (gather_ > 0 && buffer_.size() < gather_) {
      const std::size_t take = std::min(gather_ - buffer_.size(), bytes.size());
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      bytes = bytes.subspan(take);
      position_ += take;
      // A partial Gather keeps its bytes for the next Feed. For Gather(64) fed 40 then 30 bytes,
      // the first call returns kMore and the second takes 24, leaving 6 for the step that follows.
      if (buffer_.size() < gather_) return Verdict::kMore;
    } else if (gather_ == 0 && pass_ > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(pass_, bytes.size()));
      if (take > 0) Passing(bytes.first(take));
      bytes = bytes.subspan(take);
      position_ += take;
      pass_ -= take;
      if (pass_ > 0) return Verdict::kMore;
    }
    // This is read before gather_ is cleared, since the branch above leaves gather_ set once its
    // buffer is full.
    const bool gathered = gather_ > 0;
    // Step may ask for the next Gather, which reuses the buffer: hand it a
    // copy's worth of safety by moving the bytes out first.
    std::vector<std::uint8_t> held;
    if (gathered) held.swap(buffer_);
    gather_ = 0;
    pass_ = 0;
    const Verdict verdict = Step(gathered ? std::span<const std::uint8_t>(held) : std::span<const std::uint8_t>());
    // `held` owns the bytes Step saw. Swapping it back returns its capacity to buffer_ for the
    // next Gather.
    if (gathered && buffer_.empty()) {
      held.clear();
      buffer_.swap(held);  // keep the allocation
    }
    // Any other verdict ends the reader, and later calls return kDone at once.
    if (verdict != Verdict::kMore) {
      finished_ = true;
      return verdict;
    }
    // Step asked for nothing, or for zero bytes, so Step runs again with an empty span and no
    // input is consumed.
    if (gather_ == 0 && pass_ == 0) continue;  // an empty step
    if (bytes.empty()) return Verdict::kMore;
  }
}

// A clean end takes its status from the checks. Without one, only a claimed header yields a
// container, marked truncated at the bytes taken, with its header clipped to that length.
std::optional<Container> ContainerReader::End() {
  if (finished_) return std::nullopt;
  Container container;
  container.format = format_;
  container.checks = checks_;
  if (const std::optional<std::uint64_t> end = CleanEnd()) {
    container.length = *end;
    container.header = std::min(header_, *end);
    container.status = StatusOfChecks(checks_);
    return container;
  }
  if (!claimed_) return std::nullopt;
  container.length = position_;
  container.header = std::min(header_, position_);
  container.status = ContainerStatus::kTruncated;
  return container;
}

Container ContainerReader::Result(std::uint64_t offset) const {
  Container container;
  container.offset = offset;
  container.length = length_;
  container.header = std::min(header_, length_);
  container.format = format_;
  container.checks = checks_;
  container.status = StatusOfChecks(checks_);
  return container;
}

std::unique_ptr<ContainerReader> MakeContainerReader(ContainerFormat format) {
  switch (format) {
    case ContainerFormat::kUImage: return MakeUImageReader();
    case ContainerFormat::kTrx: return MakeTrxReader();
    case ContainerFormat::kTar: return MakeTarReader();
    case ContainerFormat::kCpio: return MakeCpioReader();
    case ContainerFormat::kAndroidBoot: return MakeAndroidBootReader();
    case ContainerFormat::kAndroidSparse: return MakeAndroidSparseReader();
    case ContainerFormat::kPng: return MakePngReader();
    case ContainerFormat::kSquashfs: return MakeSquashfsReader();
    case ContainerFormat::kUbi: return MakeUbiReader();
    case ContainerFormat::kJffs2: return MakeJffs2Reader();
  }
  // Reached only for a value outside the listed formats.
  return nullptr;
}

}  // namespace skorvan
