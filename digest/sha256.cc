// SPDX-License-Identifier: Apache-2.0
#include "digest/sha256.h"

#include <openssl/evp.h>

#include "digest/hex.h"

#include <new>

namespace skorvan {
namespace {

// Turns the opaque member back into libcrypto's context type.
EVP_MD_CTX* Context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

Sha256Digester::Sha256Digester() : context_(EVP_MD_CTX_new()) {
  // If allocation or SHA-256 setup fails, the context is freed (a no-op for null) and construction
  // throws bad_alloc.
  if (context_ == nullptr || EVP_DigestInit_ex(Context(context_), EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(Context(context_));
    throw std::bad_alloc();
  }
}

Sha256Digester::~Sha256Digester() { EVP_MD_CTX_free(Context(context_)); }

void Sha256Digester::Update(std::span<const std::uint8_t> bytes) {
  // SHA-256 update cannot fail once the context is set up.
  if (!bytes.empty()) EVP_DigestUpdate(Context(context_), bytes.data(), bytes.size());
}

std::string Sha256Digester::HexDigest() {
  // Sized for libcrypto's largest digest; the hex text covers only the length it reports, 32 bytes
  // for SHA-256, so 64 digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(Context(context_), digest, &length);
  return HexText(std::span<const std::uint8_t>(digest, length));
}

}  // namespace skorvan
