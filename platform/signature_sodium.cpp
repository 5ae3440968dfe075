// Hashes and signatures through libsodium, on every platform.
#include <sodium.h>

#include <string>

#include "platform/signature.h"

namespace platform {

// Feeds data to libsodium's incremental SHA-256 and checks detached Ed25519 signatures. The
// library reads and fills these arrays without being told their length, so a size that differs
// must stop the build.
static_assert(kSha256Size == crypto_hash_sha256_BYTES);
static_assert(kPublicKeySize == crypto_sign_PUBLICKEYBYTES);
static_assert(kSignatureSize == crypto_sign_BYTES);

struct Sha256::State {
  crypto_hash_sha256_state sodium;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { crypto_hash_sha256_init(&state_->sodium); }

// Defined here because unique_ptr can delete State only where its full definition is visible.
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
  crypto_hash_sha256_update(&state_->sodium, static_cast<const unsigned char*>(data), size);
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  crypto_hash_sha256_final(&state_->sodium, digest.data());
  return digest;
}

bool VerifySignature(const std::string& message, const Signature& signature,
                     const PublicKey& public_key) {
  // A repeated call returns 1, not an error, so only a negative result means failure.
  if (sodium_init() < 0) return false;
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), public_key.data()) == 0;
}

}  // namespace platform
