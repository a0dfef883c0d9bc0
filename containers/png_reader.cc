// SPDX-License-Identifier: Apache-2.0
// The PNG reader (from the W3C recommendation, 2nd edition): the 8-byte
// signature, then chunks of a 4-byte big-endian length, a 4-letter type,
// the data and a CRC-32 over type and data, from IHDR (13 bytes) to IEND.
// The IDAT chunks' data, joined, is one zlib stream: it is decoded
// (streams/codecs.h) across the chunks and checked by its Adler-32. The
// header's check is IHDR's CRC: a candidate whose IHDR fails it is not a
// PNG.
#include <array>
#include <cstring>

#include "containers/container_reader.h"
#include "streams/codecs.h"

namespace skorvan {
namespace {

using Verdict = ContainerReader::Verdict;
using Bytes = std::span<const std::uint8_t>;

class PngReader : public ContainerReader {
 public:
  PngReader() : ContainerReader(ContainerFormat::kPng, {"chunk_crc", "idat_adler32", "iend"}) { Gather(8); }

 private:
  // Decoding the image data is bounded: past this much output the check
  // is left as not present.
  static constexpr std::uint64_t kMaxImageOutput = 4ull << 30;
  enum State { kSignature, kHead, kData, kCrc };
  enum Idat { kNone, kOpen, kEnded, kFailed, kStopped };

  static bool Letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

  void Decode(Bytes piece) {
    if (idat_ != kOpen) return;
    if (!decoder_) {
      // The zlib header's bytes first, so that Start sees them together.
      const std::size_t take = std::min(piece.size(), head_.size() - head_size_);
      std::memcpy(head_.data() + head_size_, piece.data(), take);
      head_size_ += take;
      piece = piece.subspan(take);
      if (head_size_ < head_.size()) return;
      StartDecoder();
      if (idat_ != kOpen) return;
    }
    Feed(piece);
  }

  void StartDecoder() {
    scratch_.resize(kScratchBytes);
    decoder_ = MakeDecoder(Codec::kZlib, scratch_.data());
    const Bytes head(head_.data(), head_size_);
    if (head_size_ < 2 || !decoder_->Start(head)) {
      idat_ = kFailed;
      return;
    }
    Feed(head);
  }

  void Feed(Bytes piece) {
    if (piece.empty() || idat_ != kOpen) return;
    const StreamDecoder::Result result = decoder_->Feed(piece, budget_);
    switch (result.step) {
      case StreamDecoder::Step::kMore: break;
      case StreamDecoder::Step::kEnd: idat_ = result.used == piece.size() ? kEnded : kFailed; break;
      case StreamDecoder::Step::kFail: idat_ = kFailed; break;
      case StreamDecoder::Step::kLimit: idat_ = kStopped; break;
    }
  }

  // IEND, or the end of the chunks: the image data's verdict.
  void SettleImage() {
    if (idat_ == kOpen && !decoder_) StartDecoder();
    if (idat_ == kOpen) idat_ = kFailed;  // the stream did not end
    if (idat_ == kEnded) Mark(1, true);
    if (idat_ == kFailed) Mark(1, false);
  }

  Verdict Step(Bytes gathered) override {
    const std::uint8_t* h = gathered.data();
    switch (state_) {
      case kSignature:
        if (std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) != 0) return Verdict::kReject;
        state_ = kHead;
        Gather(8);
        return Verdict::kMore;
      case kHead: {
        const std::uint32_t length = Be32(h);
        const bool valid = length <= 0x7fffffff && Letter(h[4]) && Letter(h[5]) && Letter(h[6]) && Letter(h[7]);
        const bool ihdr = std::memcmp(h + 4, "IHDR", 4) == 0;
        if (chunks_ == 0 && (!valid || !ihdr || length != 13)) return Verdict::kReject;
        if (!valid) {
          SettleImage();
          Mark(2, false);
          return Done(last_end_);
        }
        std::memcpy(type_, h + 4, 4);
        length_ = length;
        crc_ = Crc32(0, Bytes(h + 4, 4));
        const bool idat = std::memcmp(type_, "IDAT", 4) == 0;
        if (idat) {
          if (idat_ == kNone) idat_ = kOpen;
          else if (!in_idat_) {
            Mark(1, false);  // IDAT chunks must follow one another
            idat_ = kFailed;
          }
        }
        in_idat_ = idat;
        state_ = kData;
        Pass(length);
        return Verdict::kMore;
      }
      case kData:
        state_ = kCrc;
        Gather(4);
        return Verdict::kMore;
      case kCrc: {
        const bool ok = Be32(h) == crc_;
        ++chunks_;
        if (chunks_ == 1) {
          if (!ok) return Verdict::kReject;
          Claim();
        }
        Mark(0, ok);
        last_end_ = position();
        if (std::memcmp(type_, "IEND", 4) == 0) {
          SettleImage();
          Mark(2, true);
          return Done(position());
        }
        state_ = kHead;
        Gather(8);
        return Verdict::kMore;
      }
    }
    return Verdict::kReject;
  }

  void Passing(Bytes piece) override {
    if (state_ != kData) return;
    crc_ = Crc32(crc_, piece);
    if (in_idat_) Decode(piece);
  }

  std::optional<std::uint64_t> CleanEnd() const override { return std::nullopt; }

  State state_ = kSignature;
  char type_[4] = {};
  std::uint32_t length_ = 0, crc_ = 0;
  std::uint64_t chunks_ = 0, last_end_ = 0;
  Idat idat_ = kNone;
  bool in_idat_ = false;
  std::array<std::uint8_t, 16> head_{};
  std::size_t head_size_ = 0;
  std::vector<std::uint8_t> scratch_;
  std::unique_ptr<StreamDecoder> decoder_;
  OutputBudget budget_{0, kMaxImageOutput};
};

}  // namespace

std::unique_ptr<ContainerReader> MakePngReader() { return std::make_unique<PngReader>(); }

}  // namespace skorvan
