// SPDX-License-Identifier: Apache-2.0
// The tests of a position as the start of a raw deflate or LZMA-alone
// stream (streams/deflate_check.h, streams/headerless.h), held to the
// libraries' own verdicts at every offset of arbitrary bytes:
// - wherever a dynamic block's start is ruled out (RawDeflateStartPossible
//   false where the block type is 2), zlib's raw inflate fails on the bytes
//   from there, or takes all of them with no output;
// - wherever an LZMA-alone header passes but the probe rules it out,
//   liblzma's LZMA-alone decoder with the header as it is (its own
//   dictionary) fails on the bytes, or ends, before 4 KiB of output.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include <lzma.h>
#include <zlib.h>

#include "fuzz/zlib_verdict.h"
#include "streams/codecs.h"
#include "streams/deflate_check.h"
#include "streams/headerless.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Whether liblzma, with the header's own dictionary, fails on `input` or
// ends before the minimum; true too where the dictionary is over its
// memory limit (nothing to compare).
bool LzmaRulesOut(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
  lzma_stream stream = LZMA_STREAM_INIT;
  Check(lzma_alone_decoder(&stream, skorvan::kXzMemoryLimit) == LZMA_OK);
  stream.next_in = input.data();
  stream.avail_in = input.size();
  std::uint64_t produced = 0;
  lzma_ret rc = LZMA_OK;
  while (rc == LZMA_OK && produced < skorvan::kHeaderlessMinimumOutput) {
    stream.next_out = out.data();
    stream.avail_out = out.size();
    rc = lzma_code(&stream, LZMA_RUN);
    produced += out.size() - stream.avail_out;
    if (stream.avail_in == 0 && stream.avail_out != 0) break;
  }
  lzma_end(&stream);
  if (rc == LZMA_MEMLIMIT_ERROR) return true;
  if (produced >= skorvan::kHeaderlessMinimumOutput) return false;
  return rc != LZMA_OK && rc != LZMA_BUF_ERROR;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  z_stream raw{};
  Check(inflateInit2(&raw, -15) == Z_OK);
  std::vector<std::uint8_t> out(1 << 16);
  for (std::size_t at = 0; at < size; ++at) {
    const std::span<const std::uint8_t> from = input.subspan(at);
    if ((data[at] >> 1 & 3) == 2 && !skorvan::RawDeflateStartPossible(from)) {
      Check(inflateReset(&raw) == Z_OK);
      Check(ZlibRulesOut(raw, {}, from, out));
    }
    if (from.size() >= 14 && skorvan::LzmaAloneHeaderPossible(from.data()) && !skorvan::LzmaAloneProbe(from)) {
      Check(LzmaRulesOut(from, out));
    }
  }
  inflateEnd(&raw);
  return 0;
}
