// SHA-256 through OpenSSL's libcrypto, which uses the processor's SHA
// instructions where there are some: several times fewer instructions a byte
// than a portable implementation, for the hashes of every copy a run keeps
// in its journal.
//
// The digest's own functions, not EVP: EVP's first digest loads the
// configuration file and sets up the providers, about 6 million instructions
// (over a millisecond) at the start of every run that hashes one file, for
// the same accelerated code. OpenSSL 3 marks these functions deprecated;
// they are still part of its interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstdlib>
#include <memory>

#include "platform/signature.h"

namespace platform {

struct Sha256::State {
  SHA256_CTX context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // Without a digest no hash can be told: nothing safe to do.
  if (SHA256_Init(&state_->context) != 1) std::abort();
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
  if (SHA256_Update(&state_->context, data, size) != 1) std::abort();
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  if (SHA256_Final(digest.data(), &state_->context) != 1) std::abort();
  return digest;
}

}  // namespace platform
