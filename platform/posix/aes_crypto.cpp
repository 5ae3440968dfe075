// WinZip AES's primitives from OpenSSL's libcrypto, whose AES uses the
// processor's AES instructions.
//
// The key derivation uses libcrypto's SHA-1 functions directly: PBKDF2 runs
// thousands of HMACs over 20 bytes, and an HMAC through the generic
// interface costs several times the two blocks it hashes (400 entries took
// 0.42 s of processor time that way). OpenSSL 3 marks those functions
// deprecated without removing them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/aes_crypto.h"

namespace platform {
namespace {

void Wipe(unsigned char* data, std::size_t size) { OPENSSL_cleanse(data, size); }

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

  // PBKDF2 with HMAC-SHA1: the key's inner and outer padded blocks are
  // hashed once, and each round starts from those two states. A round's
  // message is one 20-byte digest, which with SHA-1's padding fills exactly
  // one block after the padded key: each hash of a round is then a single
  // SHA1_Transform of a block whose padding is written once, and its digest
  // is read from the state, without SHA1_Final's padding and wiping.
  bool DeriveKey(const char* password, std::size_t password_size, const unsigned char* salt,
                 std::size_t salt_size, unsigned rounds, unsigned char* out,
                 std::size_t size) override {
    if (rounds == 0) return false;
    unsigned char key[SHA_CBLOCK] = {};
    if (password_size > SHA_CBLOCK) {
      SHA1(reinterpret_cast<const unsigned char*>(password), password_size, key);
    } else {
      std::memcpy(key, password, password_size);
    }
    unsigned char pad[SHA_CBLOCK];
    SHA_CTX inner, outer;
    for (std::size_t i = 0; i < SHA_CBLOCK; ++i) pad[i] = key[i] ^ 0x36;
    SHA1_Init(&inner);
    SHA1_Update(&inner, pad, SHA_CBLOCK);
    for (std::size_t i = 0; i < SHA_CBLOCK; ++i) pad[i] = key[i] ^ 0x5C;
    SHA1_Init(&outer);
    SHA1_Update(&outer, pad, SHA_CBLOCK);
    Wipe(key, sizeof key);
    Wipe(pad, sizeof pad);
    // A digest, then the padding of a message of one block and a digest.
    unsigned char block[SHA_CBLOCK] = {};
    block[SHA_DIGEST_LENGTH] = 0x80;
    constexpr unsigned kBits = (SHA_CBLOCK + SHA_DIGEST_LENGTH) * 8;
    block[SHA_CBLOCK - 2] = static_cast<unsigned char>(kBits >> 8);
    block[SHA_CBLOCK - 1] = static_cast<unsigned char>(kBits);
    // One hash of the digest in `block`, begun from the chaining values of
    // `from`, written back into `block`. SHA1_Transform reads and moves on
    // only those five values of its context.
    SHA_CTX context = inner;
    auto hash_block = [&block, &context](const SHA_CTX& from) {
      context.h0 = from.h0;
      context.h1 = from.h1;
      context.h2 = from.h2;
      context.h3 = from.h3;
      context.h4 = from.h4;
      SHA1_Transform(&context, block);
      const SHA_LONG h[5] = {context.h0, context.h1, context.h2, context.h3, context.h4};
      for (int i = 0; i < 5; ++i) {
        block[4 * i] = static_cast<unsigned char>(h[i] >> 24);
        block[4 * i + 1] = static_cast<unsigned char>(h[i] >> 16);
        block[4 * i + 2] = static_cast<unsigned char>(h[i] >> 8);
        block[4 * i + 3] = static_cast<unsigned char>(h[i]);
      }
    };
    unsigned char t[SHA_DIGEST_LENGTH];
    std::uint32_t number = 1;
    for (std::size_t done = 0; done < size; done += sizeof t, ++number) {
      const unsigned char counted[4] = {
          static_cast<unsigned char>(number >> 24), static_cast<unsigned char>(number >> 16),
          static_cast<unsigned char>(number >> 8), static_cast<unsigned char>(number)};
      SHA_CTX first = inner;
      SHA1_Update(&first, salt, salt_size);
      SHA1_Update(&first, counted, sizeof counted);
      SHA1_Final(block, &first);  // the first round's message is the salt and the number
      hash_block(outer);
      std::memcpy(t, block, sizeof t);
      for (unsigned round = 1; round < rounds; ++round) {
        hash_block(inner);
        hash_block(outer);
        for (std::size_t i = 0; i < sizeof t; ++i) t[i] ^= block[i];
      }
      std::memcpy(out + done, t, std::min(sizeof t, size - done));
    }
    Wipe(block, sizeof block);
    Wipe(t, sizeof t);
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
    OPENSSL_cleanse(&context, sizeof context);
    return true;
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
