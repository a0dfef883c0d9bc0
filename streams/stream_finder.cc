// SPDX-License-Identifier: Apache-2.0
#include "streams/stream_finder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "streams/first_block_probe.h"

namespace skorvan {
namespace {

bool Headerless(Codec codec) { return codec == Codec::kDeflate || codec == Codec::kLzma; }
bool WrapsDeflate(Codec codec) { return codec == Codec::kGzip || codec == Codec::kZlib || codec == Codec::kZip; }

}  // namespace

std::string_view StatusName(StreamStatus status) {
  switch (status) {
    case StreamStatus::kVerified: return "verified";
    case StreamStatus::kUnchecked: return "unchecked";
    case StreamStatus::kTruncated: return "truncated";
    case StreamStatus::kLimit: return "limit";
    case StreamStatus::kEmpty: return "empty";
  }
  return "?";
}

void StreamSummary::Add(const CodecStream& stream) {
  ++streams;
  if (stream.status == StreamStatus::kVerified) ++verified;
  // A stream in another is in that one's bytes already.
  if (stream.length && !stream.in) bytes += *stream.length;
  ++per_codec[static_cast<std::size_t>(stream.codec)];
}

StreamFinder::StreamFinder(StreamSink& sink, StreamOptions options, std::uint64_t cap_base, std::size_t held_in_memory)
    : sink_(sink), options_(options), cap_base_(cap_base), scratch_(kScratchBytes), found_(held_in_memory) {
  budget_.cap = cap_base_;
}

StreamFinder::~StreamFinder() = default;

bool StreamFinder::Heavy(Codec codec) const {
  return codec == Codec::kXz || codec == Codec::kBzip2 || codec == Codec::kZstd || codec == Codec::kLz4 ||
         codec == Codec::kLzma;
}

std::size_t StreamFinder::OpenAt(std::uint64_t offset, Kind kind) const {
  std::size_t open = 0;
  for (const Live& live : live_) open += live.kind == kind && live.offset < offset;
  for (const Settled& s : settled_now_) open += s.kind == kind && s.offset < offset && s.end > offset;
  return open;
}

std::size_t StreamFinder::HeavyMemoryAt(std::uint64_t offset) const {
  std::size_t held = 0;
  // A candidate's later bound counts from its offset on (it has been fed
  // past any offset a candidate opens at).
  for (const Live& live : live_) {
    if (live.offset >= offset || live.kind != Kind::kHeavy) continue;
    const StreamDecoder::LaterBound later = live.decoder->later_bound();
    held += later.from != ~0ull && offset - live.offset >= later.from ? later.bytes : live.decoder->declared_bytes();
  }
  for (const Settled& s : settled_now_) {
    if (s.kind != Kind::kHeavy || s.offset >= offset || s.end <= offset) continue;
    held += s.later.from != ~0ull && offset - s.offset >= s.later.from ? s.later.bytes : s.declared;
  }
  return held;
}

void StreamFinder::Release(std::unique_ptr<StreamDecoder> decoder) {
  if (decoder->probe()) {
    auto& idle = probe_pool_[static_cast<std::size_t>(decoder->codec())];
    if (!idle) idle = std::move(decoder);
    return;
  }
  auto& pool = pool_[static_cast<std::size_t>(decoder->codec())];
  if (Heavy(decoder->codec())) {
    // One idle decoder of each heavy codec is kept while the idle ones
    // together hold at most kKeptHeavyBytes; any other goes with its
    // memory (a window or dictionary of up to 40 MiB).
    const std::size_t bytes = decoder->kept_bytes();
    if (!pool.empty() || bytes > kKeptHeavyBytes - std::min(kKeptHeavyBytes, kept_heavy_bytes_)) return;
    kept_heavy_bytes_ += bytes;
  }
  pool.push_back(std::move(decoder));
}

void StreamFinder::Record(const CodecStream& stream) { found_.Add(stream); }

void StreamFinder::Settle(Live& live, StreamDecoder::Result result) {
  StreamDecoder& decoder = *live.decoder;
  settled_now_.push_back({live.offset, live.offset + live.consumed, live.kind, decoder.declared_bytes(),
                          WrapsDeflate(decoder.codec()), decoder.later_bound()});
  CodecStream stream;
  stream.offset = live.offset;
  stream.codec = decoder.codec();
  stream.check = decoder.check();
  if (decoder.probe()) {
    // A probe that passed: a stream not decoded, for want of memory.
    if (result.step == StreamDecoder::Step::kEnd) {
      stream.status = StreamStatus::kLimit;
      Record(stream);
    }
  } else if (result.step == StreamDecoder::Step::kEnd) {
    stream.length = live.consumed - decoder.unused_tail();
    stream.decoded_size = decoder.decoded();
    stream.status = stream.check == StreamCheck::kNone ? StreamStatus::kUnchecked : StreamStatus::kVerified;
    // A check of no output is a constant: it proves nothing.
    if (decoder.decoded() == 0) stream.status = StreamStatus::kEmpty;
    Record(stream);
  } else if (result.step == StreamDecoder::Step::kLimit) {
    stream.status = StreamStatus::kLimit;
    Record(stream);
  }
  Release(std::move(live.decoder));
}

bool StreamFinder::Feed(Live& live, std::span<const std::uint8_t> bytes) {
  // A probe reads at most kProbeInput bytes: one undecided by then is
  // dropped (a stream missed, never a claim made).
  const bool capped = live.kind == Kind::kProbe && bytes.size() >= kProbeInput - live.consumed;
  if (capped) bytes = bytes.first(static_cast<std::size_t>(kProbeInput - live.consumed));
  std::size_t at = 0;
  for (;;) {
    if (!live.probing && budget_.exhausted()) {
      live.probing = true;
      live.probe_cap = live.decoder->decoded() + kTruncatedOutput;
    }
    OutputBudget probe{live.decoder->decoded(), live.probe_cap};
    const StreamDecoder::Result result = live.decoder->Feed(bytes.subspan(at), live.probing ? probe : budget_);
    at += result.used;
    live.consumed += result.used;
    if (result.step == StreamDecoder::Step::kMore) {
      if (!capped) return true;
      Settle(live, {StreamDecoder::Step::kFail, 0});
      return false;
    }
    // The run's cap reached in this call: go on as a probe.
    if (result.step == StreamDecoder::Step::kLimit && !live.probing && budget_.exhausted() && at <= bytes.size()) {
      continue;
    }
    Settle(live, result);
    return false;
  }
}

void StreamFinder::Open(std::uint64_t offset, Codec codec, std::span<const std::uint8_t> from_here,
                        std::span<const std::uint8_t> then) {
  // Raw deflate and LZMA-alone have no header of their own: inside a
  // stream listed, they are its own encoded data, or a stream in it that
  // its headed form would show.
  if (Headerless(codec) && std::any_of(enclosing_.begin(), enclosing_.end(), [&](const Extent& e) {
        return e.offset <= offset && offset < e.end;
      })) {
    return;
  }
  // Raw deflate inside a gzip, zlib or zip candidate (decoded, or found
  // to end past this offset, however far the input's pieces had fed it) is
  // that candidate's own data: it is not decoded a second time.
  if (codec == Codec::kDeflate &&
      (std::any_of(live_.begin(), live_.end(),
                   [&](const Live& l) { return l.offset < offset && WrapsDeflate(l.decoder->codec()); }) ||
       std::any_of(settled_now_.begin(), settled_now_.end(),
                   [&](const Settled& s) { return s.deflate_inside && s.offset < offset && s.end > offset; }))) {
    return;
  }
  const FirstBlock first_block = TestFirstBlockHeader(codec, from_here, then);
  if (first_block == FirstBlock::kFails) return;
  std::uint8_t header[kHeaderLookahead];
  const std::size_t first = std::min(from_here.size(), kHeaderLookahead);
  std::memcpy(header, from_here.data(), first);
  const std::size_t second = std::min(then.size(), kHeaderLookahead - first);
  if (second > 0) std::memcpy(header + first, then.data(), second);

  auto& pool = pool_[static_cast<std::size_t>(codec)];
  std::unique_ptr<StreamDecoder> decoder;
  if (pool.empty()) {
    decoder = MakeDecoder(codec, scratch_.data());
  } else {
    decoder = std::move(pool.back());
    pool.pop_back();
    if (Heavy(codec)) kept_heavy_bytes_ -= std::min(kept_heavy_bytes_, decoder->kept_bytes());
  }
  // Those that ended at or before this offset count for no later one
  // either (offsets only grow): dropped once they are as many as were
  // kept the last time, so that the list stays short on a file dense with
  // headers.
  if (settled_now_.size() >= 2 * settled_kept_ + 64) {
    std::erase_if(settled_now_, [&](const Settled& s) { return s.end <= offset; });
    settled_kept_ = settled_now_.size();
  }
  const bool heavy = Heavy(codec);
  const std::size_t held = heavy ? HeavyMemoryAt(offset) : 0;
  const std::size_t allowance = heavy ? kDecoderMemory - std::min(kDecoderMemory, held) : kDecoderMemory;
  decoder->set_allowance(allowance);
  const std::span<const std::uint8_t> start(header, first + second);
  if (!decoder->Start(start)) {
    Release(std::move(decoder));
    return;
  }
  if (decoder->refused() || OpenAt(offset, heavy ? Kind::kHeavy : Kind::kLight) >= (heavy ? kMaxLiveHeavy : kMaxLiveLight)) {
    Release(std::move(decoder));
    OpenProbe(offset, codec, start, from_here, then);
    return;
  }
  Live live{offset, 0, std::move(decoder), false, 0, heavy ? Kind::kHeavy : Kind::kLight};
  if (!Feed(live, from_here)) return;
  if (!Feed(live, then)) return;
  live_.push_back(std::move(live));
}

void StreamFinder::OpenProbe(std::uint64_t offset, Codec codec, std::span<const std::uint8_t> header,
                             std::span<const std::uint8_t> from_here, std::span<const std::uint8_t> then) {
  const bool heavy = Heavy(codec);
  if (heavy ? !HasFirstBlockProbe(codec) : codec == Codec::kDeflate) return;
  // Past kMaxProbes probes open at once, a refused candidate is left
  // unlisted: a stream missed, never a claim made on a header alone.
  if (OpenAt(offset, Kind::kProbe) >= kMaxProbes) return;
  std::unique_ptr<StreamDecoder> probe;
  if (heavy) {
    probe = std::move(probe_pool_[static_cast<std::size_t>(codec)]);
    if (!probe) probe = MakeFirstBlockProbe(codec, scratch_.data());
  } else {
    // A light codec is probed by its own decoder, held to kTruncatedOutput
    // of output: one that ends within it is listed as it is.
    auto& pool = pool_[static_cast<std::size_t>(codec)];
    if (pool.empty()) {
      probe = MakeDecoder(codec, scratch_.data());
    } else {
      probe = std::move(pool.back());
      pool.pop_back();
    }
  }
  if (!probe->Start(header)) {
    Release(std::move(probe));
    return;
  }
  Live live{offset, 0, std::move(probe), true, kTruncatedOutput, Kind::kProbe};
  if (!Feed(live, from_here)) return;
  if (!Feed(live, then)) return;
  live_.push_back(std::move(live));
}

void StreamFinder::Emit(std::uint64_t before) {
  settled_ = std::max(settled_, before);
  while (!found_.empty() && found_.first_offset() < before) {
    CodecStream stream = found_.TakeFirst();
    while (!enclosing_.empty() && enclosing_.back().end <= stream.offset) enclosing_.pop_back();
    if (!enclosing_.empty()) {
      // Inside a stream listed: only a whole verified stream there, whose
      // own check proves its bytes.
      const Extent outer = enclosing_.back();
      if (stream.status != StreamStatus::kVerified || Headerless(stream.codec) || !stream.length || *stream.length == 0 ||
          stream.offset + *stream.length > outer.end) {
        continue;
      }
      stream.in = outer.offset;
    }
    sink_.OnStream(stream);
    summary_.Add(stream);
    if (!stream.length || *stream.length == 0) continue;
    const std::uint64_t end = stream.offset + *stream.length;
    enclosing_.push_back({stream.offset, end});
    // The candidates inside the stream still open have been fed as far as
    // its end and go on past it: they cannot lie in it. Stop decoding them.
    auto inside = std::remove_if(live_.begin(), live_.end(), [&](Live& live) {
      if (live.offset >= end) return false;
      Release(std::move(live.decoder));
      return true;
    });
    live_.erase(inside, live_.end());
  }
}

void StreamFinder::Add(std::span<const std::uint8_t> block) {
  headers_.clear();
  ScanBlock(carry_.bytes(), block, total_, headers_, scratch_candidates_, options_);
  AddScanned(block, headers_);
}

void StreamFinder::Finish() {
  headers_.clear();
  ScanEnd(carry_.bytes(), total_, headers_, scratch_candidates_, options_);
  FinishScanned(headers_);
}

void StreamFinder::AddScanned(std::span<const std::uint8_t> block, const std::vector<HeaderAt>& headers) {
  if (block.empty()) return;
  const std::uint64_t base = total_;
  // Headers found from here on start at the carried bytes or later.
  const std::uint64_t first_header = base - carry_.bytes().size();
  std::erase_if(settled_now_, [&](const Settled& s) { return s.end <= first_header; });
  settled_kept_ = settled_now_.size();
  total_ += block.size();
  budget_.cap = cap_base_ + kOutputCapPerInputByte * total_;

  // The open candidates first, so that one that ends here is listed before
  // the candidates inside it are looked for.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < live_.size(); ++i) {
    if (Feed(live_[i], block)) {
      if (kept != i) live_[kept] = std::move(live_[i]);
      ++kept;
    }
  }
  live_.resize(kept);
  const std::uint64_t scanned = ScannedBefore(base);
  Emit(live_.empty() ? scanned : std::min(live_.front().offset, scanned));

  // Candidates among the last bytes before the block start there and go on
  // into it.
  const std::span<const std::uint8_t> before = carry_.bytes();
  for (const HeaderAt& h : headers) {
    if (h.offset < base) {
      Open(h.offset, h.codec, before.subspan(static_cast<std::size_t>(h.offset - (base - before.size()))), block);
    } else {
      Open(h.offset, h.codec, block.subspan(static_cast<std::size_t>(h.offset - base)), {});
    }
  }
  carry_.Add(block);
  const std::uint64_t now = ScannedBefore(total_);
  Emit(live_.empty() ? now : std::min(live_.front().offset, now));
}

bool StreamFinder::decoding() const {
  return std::any_of(live_.begin(), live_.end(),
                     [](const Live& live) { return live.decoder->decoded() >= kDecodingOutput; });
}

void StreamFinder::FinishScanned(const std::vector<HeaderAt>& headers) {
  const std::span<const std::uint8_t> last = carry_.bytes();
  for (const HeaderAt& h : headers) {
    Open(h.offset, h.codec, last.subspan(static_cast<std::size_t>(h.offset - (total_ - last.size()))), {});
  }
  for (Live& live : live_) {
    if (live.decoder->ended()) {
      Settle(live, {StreamDecoder::Step::kEnd, 0});
      continue;
    }
    StreamDecoder& decoder = *live.decoder;
    if (decoder.counted() >= kTruncatedOutput) {
      CodecStream stream;
      stream.offset = live.offset;
      stream.length = total_ - live.offset;
      stream.codec = decoder.codec();
      stream.check = decoder.check();
      stream.status = StreamStatus::kTruncated;
      stream.decoded_size = decoder.decoded();
      Record(stream);
    }
    Release(std::move(live.decoder));
  }
  live_.clear();
  Emit(std::numeric_limits<std::uint64_t>::max());
}

}  // namespace skorvan
