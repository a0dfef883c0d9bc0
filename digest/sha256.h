// SPDX-License-Identifier: Apache-2.0
// SHA-256 (FIPS 180-4), the identity that sample collections key on.
//
// A thin wrapper over OpenSSL libcrypto's EVP digest interface; the
// computation is libcrypto's, only the ownership and the hex text are ours.
//
//   Sha256Digester d;
//   d.Update(bytes);                 // any number of times, any lengths
//   std::string hex = d.HexDigest(); // 64 lowercase hex digits
//
// Construction throws std::bad_alloc when libcrypto cannot set up a context.
#ifndef SKORVAN_DIGEST_SHA256_H_
#define SKORVAN_DIGEST_SHA256_H_

#include <cstdint>
#include <span>
#include <string>

namespace skorvan {

class Sha256Digester {
 public:
  Sha256Digester();
  ~Sha256Digester();
  Sha256Digester(const Sha256Digester&) = delete;
  Sha256Digester& operator=(const Sha256Digester&) = delete;

  void Update(std::span<const std::uint8_t> bytes);
  // Finishes the message and returns its digest. Call once.
  std::string HexDigest();

 private:
  void* context_;  // EVP_MD_CTX, kept out of this header
};

}  // namespace skorvan

#endif  // SKORVAN_DIGEST_SHA256_H_
