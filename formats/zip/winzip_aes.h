// WinZip AES (AE-1 and AE-2), decrypted in bulk by the platform's crypto
// library: keys from PBKDF2-HMAC-SHA1 with 1000 rounds, AES in counter mode
// with a little-endian counter starting at 1, and HMAC-SHA1 over the
// encrypted data, of which an entry keeps the first 10 bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/aes_crypto.h"

namespace formats {

class WinZipAesDecryptor {
 public:
  enum class Begun { kOk, kWrongPassword, kFailed };
  // Salt bytes for a key of `key_bytes` (16, 24 or 32).
  static std::size_t SaltSize(std::size_t key_bytes) { return key_bytes / 2; }

  // Derives the keys from `password` and the entry's salt and checks its
  // two password verification bytes.
  Begun Begin(std::size_t key_bytes, const char* password, const unsigned char* salt,
              const unsigned char* verifier);
  // Authenticates and decrypts one piece of the entry's data in place;
  // every piece but the last is a whole number of 16-byte blocks.
  bool Decrypt(unsigned char* data, std::size_t size);
  // True when the entry's 10-byte authentication code matches its data.
  bool Authentic(const unsigned char* code);

 private:
  static constexpr std::size_t kChunk = 4096;  // key stream bytes made at once, whole blocks

  std::unique_ptr<platform::AesCrypto> crypto_;
  std::vector<unsigned char> keystream_;
  unsigned long long counter_ = 1;
};

}  // namespace formats
