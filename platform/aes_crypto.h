// The crypto service WinZip AES needs: PBKDF2-HMAC-SHA1, AES and
// HMAC-SHA1, from the platform's crypto library (OpenSSL's libcrypto on
// POSIX, CNG on Windows). The format itself is in formats/zip/winzip_aes.h.
#pragma once

#include <cstddef>
#include <memory>

namespace platform {

// What the platform's crypto library does for WinZip AES. One instance per
// thread.
class AesCrypto {
 public:
  // Null when the library cannot be used.
  static std::unique_ptr<AesCrypto> Make();
  virtual ~AesCrypto() = default;
  // PBKDF2 with HMAC-SHA1: `size` bytes into `out`.
  virtual bool DeriveKey(const char* password, std::size_t password_size, const unsigned char* salt,
                         std::size_t salt_size, unsigned rounds, unsigned char* out,
                         std::size_t size) = 0;
  // AES in ECB mode with `key` (16, 24 or 32 bytes), then encryption of
  // whole blocks in place.
  virtual bool SetAesKey(const unsigned char* key, std::size_t size) = 0;
  virtual bool EncryptBlocks(unsigned char* data, std::size_t size) = 0;
  // HMAC-SHA1 with `key`.
  virtual bool MacBegin(const unsigned char* key, std::size_t size) = 0;
  virtual bool MacUpdate(const unsigned char* data, std::size_t size) = 0;
  virtual bool MacEnd(unsigned char digest[20]) = 0;
};

}  // namespace platform
