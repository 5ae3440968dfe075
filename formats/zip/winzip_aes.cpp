// WinZip AES in counter mode over the platform's crypto library.
#include "formats/zip/winzip_aes.h"

#include <algorithm>
#include <cstdint>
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

// data ^= stream, eight bytes at a time.
void XorInto(unsigned char* data, const unsigned char* stream, std::size_t size) {
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    std::uint64_t d[4], k[4];
    std::memcpy(d, data + i, sizeof d);
    std::memcpy(k, stream + i, sizeof k);
    for (int w = 0; w < 4; ++w) d[w] ^= k[w];
    std::memcpy(data + i, d, sizeof d);
  }
  for (; i < size; ++i) data[i] ^= stream[i];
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
  // The key stream a chunk at a time, which stays in the first-level cache
  // between its making and its use.
  keystream_.resize(kChunk);
  unsigned char* const stream = keystream_.data();
  for (std::size_t done = 0; done < size;) {
    const std::size_t piece = std::min(size - done, kChunk);
    const std::size_t blocks = (piece + 15) / 16;
    for (std::size_t b = 0; b < blocks; ++b) {
      unsigned char* block = stream + 16 * b;
      const std::uint64_t value = counter_++;
      for (int i = 0; i < 8; ++i) block[i] = static_cast<unsigned char>(value >> (8 * i));
      std::memset(block + 8, 0, 8);
    }
    if (!crypto_->EncryptBlocks(stream, blocks * 16)) return false;
    XorInto(data + done, stream, piece);
    done += piece;
  }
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
