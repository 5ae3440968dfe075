// WinZip AES's primitives from Windows' CNG (bcrypt.dll), whose AES uses the
// processor's AES instructions when it has them. Whole buffers go through
// one call each.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <memory>

#include "platform/aes_crypto.h"

namespace platform {
namespace {

// Runs PBKDF2 key derivation, in-place AES block encryption and HMAC-SHA1 through CNG. Make opens
// the shared providers on first use and gives null unless both are ready; each object then owns
// its own key and hash handles. SetAesKey must succeed before EncryptBlocks, and a MAC goes
// through MacBegin, any number of MacUpdate calls, then MacEnd.
bool Succeeded(NTSTATUS status) { return status >= 0; }

// The algorithm providers, opened once and shared by every thread, as CNG
// allows.
struct Providers {
  BCRYPT_ALG_HANDLE aes = nullptr;
  BCRYPT_ALG_HANDLE hmac = nullptr;
  Providers() {
    // Keys take their chaining mode from the provider. CNG's default is CBC, which would chain the
    // blocks together, so failing to set ECB counts as having no AES.
    if (!Succeeded(BCryptOpenAlgorithmProvider(&aes, BCRYPT_AES_ALGORITHM, nullptr, 0)) ||
        !Succeeded(
            BCryptSetProperty(aes, BCRYPT_CHAINING_MODE,
                              reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                              sizeof(BCRYPT_CHAIN_MODE_ECB), 0))) {
      aes = nullptr;
    }
    // The HMAC flag lets this one provider serve both as PBKDF2's pseudorandom function and for
    // the keyed hashes of MacBegin.
    if (!Succeeded(BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA1_ALGORITHM, nullptr,
                                               BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
      hmac = nullptr;
    }
  }
  bool usable() const { return aes && hmac; }
  static const Providers& Get() {
    // Initialised once even when threads race here; a failed opening is kept and not tried again.
    static const Providers providers;
    return providers;
  }
};

class CngAesCrypto : public AesCrypto {
 public:
  explicit CngAesCrypto(const Providers& providers) : providers_(providers) {}
  ~CngAesCrypto() override {
    if (key_) BCryptDestroyKey(key_);
    if (hash_) BCryptDestroyHash(hash_);
  }
  CngAesCrypto(const CngAesCrypto&) = delete;
  CngAesCrypto& operator=(const CngAesCrypto&) = delete;

  bool DeriveKey(const char* password, std::size_t password_size, const unsigned char* salt,
                 std::size_t salt_size, unsigned rounds, unsigned char* out,
                 std::size_t size) override {
    return Succeeded(BCryptDeriveKeyPBKDF2(
        providers_.hmac, reinterpret_cast<PUCHAR>(const_cast<char*>(password)),
        static_cast<ULONG>(password_size), const_cast<PUCHAR>(salt), static_cast<ULONG>(salt_size),
        rounds, out, static_cast<ULONG>(size), 0));
  }

  bool SetAesKey(const unsigned char* key, std::size_t size) override {
    if (key_) BCryptDestroyKey(key_);
    // Cleared first, so that if the new key cannot be made the destructor does not destroy the old
    // one twice.
    key_ = nullptr;
    return Succeeded(BCryptGenerateSymmetricKey(
        providers_.aes, &key_, nullptr, 0, const_cast<PUCHAR>(key), static_cast<ULONG>(size), 0));
  }

  bool EncryptBlocks(unsigned char* data, std::size_t size) override {
    ULONG produced = 0;
    // Input and output are the same buffer. Without a padding flag the size must be a multiple of
    // 16: 32 bytes pass as two blocks, 20 bytes fail.
    return Succeeded(BCryptEncrypt(key_, data, static_cast<ULONG>(size), nullptr, nullptr, 0, data,
                                   static_cast<ULONG>(size), &produced, 0)) &&
           produced == size;
  }

  bool MacBegin(const unsigned char* key, std::size_t size) override {
    if (hash_) BCryptDestroyHash(hash_);
    hash_ = nullptr;
    return Succeeded(BCryptCreateHash(providers_.hmac, &hash_, nullptr, 0, const_cast<PUCHAR>(key),
                                      static_cast<ULONG>(size), 0));
  }

  bool MacUpdate(const unsigned char* data, std::size_t size) override {
    return Succeeded(BCryptHashData(hash_, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0));
  }

  bool MacEnd(unsigned char digest[20]) override {
    // 20 bytes is the whole SHA-1 digest. A finished hash takes no more data, so it is destroyed
    // whatever the result, and the next MAC starts with MacBegin.
    const bool ended = Succeeded(BCryptFinishHash(hash_, digest, 20, 0));
    BCryptDestroyHash(hash_);
    hash_ = nullptr;
    return ended;
  }

 private:
  const Providers& providers_;
  BCRYPT_KEY_HANDLE key_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

std::unique_ptr<AesCrypto> AesCrypto::Make() {
  const Providers& providers = Providers::Get();
  if (!providers.usable()) return nullptr;
  return std::make_unique<CngAesCrypto>(providers);
}

}  // namespace platform
