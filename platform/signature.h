// Hashes and signatures for package verification: SHA-256 and Ed25519, as
// libsodium computes them.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace platform {

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kPublicKeySize = 32;  // Ed25519
inline constexpr std::size_t kSignatureSize = 64;  // Ed25519, detached

using Sha256Digest = std::array<unsigned char, kSha256Size>;
using PublicKey = std::array<unsigned char, kPublicKeySize>;
using Signature = std::array<unsigned char, kSignatureSize>;

// SHA-256 of data given in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t size);
  // The digest of everything given; the object is spent afterwards.
  Sha256Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// True when `signature` is a valid detached Ed25519 signature of `message`
// made with the secret key of `public_key`. False for any other signature,
// and when the library cannot be initialised.
bool VerifySignature(const std::string& message, const Signature& signature,
                     const PublicKey& public_key);

}  // namespace platform
