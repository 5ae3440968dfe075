// WinZip AES's primitives from OpenSSL's libcrypto, whose AES uses the
// processor's AES instructions.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>

#include "platform/winzip_aes.h"

namespace platform {
namespace {

class OpenSslAesCrypto : public AesCrypto {
 public:
  OpenSslAesCrypto()
      : cipher_(EVP_CIPHER_CTX_new()), mac_(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr)) {}
  ~OpenSslAesCrypto() override {
    EVP_CIPHER_CTX_free(cipher_);
    EVP_MAC_CTX_free(hmac_);
    EVP_MAC_free(mac_);
  }
  OpenSslAesCrypto(const OpenSslAesCrypto&) = delete;
  OpenSslAesCrypto& operator=(const OpenSslAesCrypto&) = delete;

  bool usable() const { return cipher_ && mac_; }

  bool DeriveKey(const char* password, std::size_t password_size, const unsigned char* salt,
                 std::size_t salt_size, unsigned rounds, unsigned char* out,
                 std::size_t size) override {
    return PKCS5_PBKDF2_HMAC_SHA1(password, static_cast<int>(password_size), salt,
                                  static_cast<int>(salt_size), static_cast<int>(rounds),
                                  static_cast<int>(size), out) == 1;
  }

  bool SetAesKey(const unsigned char* key, std::size_t size) override {
    const EVP_CIPHER* kind = size == 16   ? EVP_aes_128_ecb()
                             : size == 24 ? EVP_aes_192_ecb()
                                          : EVP_aes_256_ecb();
    if (EVP_EncryptInit_ex(cipher_, kind, nullptr, key, nullptr) != 1) return false;
    EVP_CIPHER_CTX_set_padding(cipher_, 0);
    return true;
  }

  bool EncryptBlocks(unsigned char* data, std::size_t size) override {
    int produced = 0;
    return EVP_EncryptUpdate(cipher_, data, &produced, data, static_cast<int>(size)) == 1 &&
           static_cast<std::size_t>(produced) == size;
  }

  bool MacBegin(const unsigned char* key, std::size_t size) override {
    EVP_MAC_CTX_free(hmac_);
    hmac_ = EVP_MAC_CTX_new(mac_);
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    return hmac_ && EVP_MAC_init(hmac_, key, size, params) == 1;
  }

  bool MacUpdate(const unsigned char* data, std::size_t size) override {
    return EVP_MAC_update(hmac_, data, size) == 1;
  }

  bool MacEnd(unsigned char digest[20]) override {
    unsigned char full[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (EVP_MAC_final(hmac_, full, &length, sizeof full) != 1 || length != 20) return false;
    for (int i = 0; i < 20; ++i) digest[i] = full[i];
    return true;
  }

 private:
  EVP_CIPHER_CTX* cipher_;
  EVP_MAC* mac_;
  EVP_MAC_CTX* hmac_ = nullptr;
};

}  // namespace

std::unique_ptr<AesCrypto> AesCrypto::Make() {
  auto crypto = std::make_unique<OpenSslAesCrypto>();
  if (!crypto->usable()) return nullptr;
  return crypto;
}

}  // namespace platform
