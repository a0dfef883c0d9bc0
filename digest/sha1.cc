// SPDX-License-Identifier: Apache-2.0
#include "digest/sha1.h"

#include <openssl/evp.h>

#include <new>

namespace skorvan {
namespace {

// Recovers libcrypto's context type from the void* member, which keeps OpenSSL out of the header.
EVP_MD_CTX* Context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

Sha1Digester::Sha1Digester() : context_(EVP_MD_CTX_new()) {
  // A context that cannot be allocated or set up for SHA-1 is freed (freeing null does nothing)
  // and reported as bad_alloc.
  if (context_ == nullptr || EVP_DigestInit_ex(Context(context_), EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(Context(context_));
    throw std::bad_alloc();
  }
}

Sha1Digester::~Sha1Digester() { EVP_MD_CTX_free(Context(context_)); }

void Sha1Digester::Update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(Context(context_), bytes.data(), bytes.size());
}

std::array<std::uint8_t, 20> Sha1Digester::Digest() {
  std::array<std::uint8_t, 20> digest{};
  unsigned int length = 0;
  unsigned char out[EVP_MAX_MD_SIZE];
  EVP_DigestFinal_ex(Context(context_), out, &length);
  // Copies at most 20 bytes, and no more than libcrypto wrote.
  for (unsigned i = 0; i < 20 && i < length; ++i) digest[i] = out[i];
  return digest;
}

}  // namespace skorvan
