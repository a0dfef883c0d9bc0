// SPDX-License-Identifier: Apache-2.0
// Our MD5 against OpenSSL's, on random messages fed in random pieces.
//
// The last bytes of the input choose how the message is cut (up to 16 piece
// lengths, used in turn) and how often it is repeated (so that messages run
// well past the input's own length); the rest is the message. Md5Engine
// (Init / Update in those pieces / Final) and Md5Digester must both give
// OpenSSL's digest of the whole message.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "digest/md5.h"

namespace {

std::string ReferenceHex(const std::vector<std::uint8_t>& message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(message.data(), message.size(), digest, &length, EVP_md5(), nullptr) != 1 ||
      length != 16) {
    std::abort();
  }
  skorvan::Md5Digest bytes;
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = digest[i];
  return skorvan::DigestToHex(bytes);
}

void Mismatch(const char* who, const std::string& ours, const std::string& reference,
              std::size_t length) {
  std::fprintf(stderr, "md5_fuzzer: %s gives %s, OpenSSL %s, for %zu bytes\n", who, ours.c_str(),
               reference.c_str(), length);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const int repeats = provider.ConsumeBool() ? provider.ConsumeIntegralInRange<int>(2, 40) : 1;
  std::vector<std::size_t> cuts(provider.ConsumeIntegralInRange<std::size_t>(0, 16));
  // Counted down, so that an input that runs out gives long pieces.
  for (std::size_t& cut : cuts) cut = 200 - provider.ConsumeIntegralInRange<std::size_t>(0, 200);
  const std::vector<std::uint8_t> unit = provider.ConsumeRemainingBytes<std::uint8_t>();
  std::vector<std::uint8_t> message;
  for (int i = 0; i < repeats; ++i) message.insert(message.end(), unit.begin(), unit.end());

  const skorvan::Md5Engine engine;
  skorvan::Md5Context context;
  engine.Init(context);
  skorvan::Md5Digester digester;
  // Pieces of the cut lengths in turn (empty pieces too); after 1000 pieces
  // the rest goes in whole.
  std::size_t at = 0;
  for (std::size_t piece = 0; at < message.size(); ++piece) {
    std::size_t length = message.size() - at;
    if (!cuts.empty() && piece < 1000) length = std::min(length, cuts[piece % cuts.size()]);
    engine.Update(context, message.data() + at, length);
    digester.Update(std::span<const std::uint8_t>(message.data() + at, length));
    at += length;
  }
  skorvan::Md5Digest digest;
  engine.Final(digest, context);

  const std::string reference = ReferenceHex(message);
  const std::string from_engine = skorvan::DigestToHex(digest);
  if (from_engine != reference) Mismatch("Md5Engine", from_engine, reference, message.size());
  const std::string from_digester = digester.HexDigest();
  if (from_digester != reference) Mismatch("Md5Digester", from_digester, reference, message.size());
  return 0;
}
