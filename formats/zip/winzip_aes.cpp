// WinZip AES in counter mode over the platform's crypto library.
#include "formats/zip/winzip_aes.h"

#include <cstring>

namespace formats {

using platform::AesCrypto;

namespace {

constexpr unsigned kRounds = 1000;

// Forgets key material whatever the compiler makes of a last write.
void Wipe(unsigned char* data, std::size_t size) {
  volatile unsigned char* p = data;
  while (size-- > 0) *p++ = 0;
}

}  // namespace

WinZipAesDecryptor::Begun WinZipAesDecryptor::Begin(std::size_t key_bytes, const char* password,
                                                    const unsigned char* salt,
                                                    const unsigned char* verifier) {
  if (key_bytes != 16 && key_bytes != 24 && key_bytes != 32) return Begun::kFailed;
  if (!crypto_) crypto_ = AesCrypto::Make();
  if (!crypto_) return Begun::kFailed;
  unsigned char derived[2 * 32 + 2];
  const std::size_t size = 2 * key_bytes + 2;
  Begun begun = Begun::kOk;
  if (!crypto_->DeriveKey(password, std::strlen(password), salt, SaltSize(key_bytes), kRounds,
                          derived, size)) {
    begun = Begun::kFailed;
  } else if (derived[2 * key_bytes] != verifier[0] || derived[2 * key_bytes + 1] != verifier[1]) {
    begun = Begun::kWrongPassword;
  } else if (!crypto_->SetAesKey(derived, key_bytes) ||
             !crypto_->MacBegin(derived + key_bytes, key_bytes)) {
    begun = Begun::kFailed;
  }
  Wipe(derived, sizeof derived);
  counter_ = 1;
  return begun;
}

bool WinZipAesDecryptor::Decrypt(unsigned char* data, std::size_t size) {
  if (!crypto_->MacUpdate(data, size)) return false;
  const std::size_t blocks = (size + 15) / 16;
  keystream_.resize(blocks * 16);
  for (std::size_t b = 0; b < blocks; ++b) {
    unsigned char* block = keystream_.data() + 16 * b;
    unsigned long long value = counter_++;
    for (int i = 0; i < 8; ++i, value >>= 8) block[i] = static_cast<unsigned char>(value);
    std::memset(block + 8, 0, 8);
  }
  if (!crypto_->EncryptBlocks(keystream_.data(), keystream_.size())) return false;
  for (std::size_t i = 0; i < size; ++i) data[i] ^= keystream_[i];
  return true;
}

bool WinZipAesDecryptor::Authentic(const unsigned char* code) {
  unsigned char digest[20];
  if (!crypto_->MacEnd(digest)) return false;
  unsigned char differ = 0;  // the same time for every wrong code
  for (int i = 0; i < 10; ++i) differ |= static_cast<unsigned char>(digest[i] ^ code[i]);
  return differ == 0;
}

}  // namespace formats
