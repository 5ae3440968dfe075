// SHA-256 through OpenSSL's libcrypto, which uses the processor's SHA
// instructions where there are some: several times fewer instructions a byte
// than a portable implementation, for the hashes of every copy a run keeps
// in its journal.
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "platform/signature.h"

namespace platform {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  // Without a context or a digest no hash can be told: nothing safe to do.
  if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    std::abort();
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(state_->context, data, size) != 1) std::abort();
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != digest.size()) {
    std::abort();
  }
  return digest;
}

}  // namespace platform
