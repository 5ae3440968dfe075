// Signatures through libsodium, on every platform (SHA-256: sha256_*.cpp).
#include <sodium.h>

#include <string>

#include "platform/signature.h"

namespace platform {

// Verifies a detached Ed25519 signature over a whole in-memory message; the asserts matter because
// libsodium gets bare pointers and reads these fixed lengths.
static_assert(kPublicKeySize == crypto_sign_PUBLICKEYBYTES);
static_assert(kSignatureSize == crypto_sign_BYTES);

bool VerifySignature(const std::string& message, const Signature& signature,
                     const PublicKey& public_key) {
  // Repeated calls are fine: sodium_init returns 1 once initialised, and only a negative result
  // means failure.
  if (sodium_init() < 0) return false;
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), public_key.data()) == 0;
}

}  // namespace platform
