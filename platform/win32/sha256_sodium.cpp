// SHA-256 through libsodium, on Windows.
#include <sodium.h>

#include <memory>

#include "platform/signature.h"

namespace platform {

// The build stops if the digest size in the header differs from the number of bytes libsodium
// writes in Finish.
static_assert(kSha256Size == crypto_hash_sha256_BYTES);

struct Sha256::State {
  crypto_hash_sha256_state sodium;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { crypto_hash_sha256_init(&state_->sodium); }

// Defined here, where State is a complete type, because unique_ptr must be able to delete it.
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
  crypto_hash_sha256_update(&state_->sodium, static_cast<const unsigned char*>(data), size);
}

// Finalizing uses up the state, and only the constructor initializes it, so one object hashes one
// message.
Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  crypto_hash_sha256_final(&state_->sodium, digest.data());
  return digest;
}

}  // namespace platform
