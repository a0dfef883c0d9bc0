// SPDX-License-Identifier: Apache-2.0
// SHA-1 (FIPS 180-4), for formats that store one (Android boot images'
// id). A thin wrapper over OpenSSL libcrypto's EVP digest interface.
//
// Construction throws std::bad_alloc when libcrypto cannot set up a context.
#ifndef SKORVAN_DIGEST_SHA1_H_
#define SKORVAN_DIGEST_SHA1_H_

#include <array>
#include <cstdint>
#include <span>

namespace skorvan {

class Sha1Digester {
 public:
  Sha1Digester();
  ~Sha1Digester();
  Sha1Digester(const Sha1Digester&) = delete;
  Sha1Digester& operator=(const Sha1Digester&) = delete;

  void Update(std::span<const std::uint8_t> bytes);
  // Finishes the message and returns its 20-byte digest. Call once.
  std::array<std::uint8_t, 20> Digest();

 private:
  void* context_;  // EVP_MD_CTX, kept out of this header
};

}  // namespace skorvan

#endif  // SKORVAN_DIGEST_SHA1_H_
