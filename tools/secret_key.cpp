// The vendor's secret key: read, checked and signing.
#include "tools/secret_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/signing/package_signature.h"
#include "platform/files.h"
#include "tools/pack_warnings.h"

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether 128 hexadecimal digits are a secret key that holds its own public
// half, as every key keygen writes does.
bool IsSoundKey(const char* digits) {
  unsigned char bytes[crypto_sign_SECRETKEYBYTES];
  unsigned char seed[crypto_sign_SEEDBYTES];
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char again[crypto_sign_SECRETKEYBYTES];
  bool sound = false;
  if (FromHex(std::string(digits, 2 * crypto_sign_SECRETKEYBYTES), bytes, sizeof bytes)) {
    crypto_sign_ed25519_sk_to_seed(seed, bytes);
    crypto_sign_seed_keypair(public_key, again, seed);
    sound = sodium_memcmp(again, bytes, sizeof again) == 0;
  }
  sodium_memzero(bytes, sizeof bytes);
  sodium_memzero(seed, sizeof seed);
  sodium_memzero(again, sizeof again);
  return sound;
}

// Whether a command-line argument is a key written out as text (a run of
// hexadecimal digits as long as a public or a secret key) rather than a file.
bool LooksLikeKeyText(const std::string& argument) {
  if (argument.size() != 2 * crypto_sign_PUBLICKEYBYTES &&
      argument.size() != 2 * crypto_sign_SECRETKEYBYTES) {
    return false;
  }
  for (const char c : argument) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

// Says why the key file `path` is no secret key (it holds a public key when
// `public_key_given`), and what to give instead; never shows its content.
void SayWhyNoSecretKey(const std::string& path, bool public_key_given) {
  if (public_key_given) {
    std::fprintf(stderr,
                 "nuvra_pack: %s is a public key; signing needs the secret key file of the same "
                 "pair (nuvra.key, beside nuvra.pub where nuvra_pack keygen wrote them)\n",
                 path.c_str());
    return;
  }
  std::fprintf(stderr,
               "nuvra_pack: %s: not a secret key written by nuvra_pack keygen; give the "
               "nuvra.key file that keygen wrote, or make a new pair with nuvra_pack keygen DIR\n",
               path.c_str());
}

}  // namespace

bool IsKeyText(const std::string& argument) { return LooksLikeKeyText(argument); }

SecretKey::SecretKey() { sodium_mlock(bytes_, sizeof bytes_); }
SecretKey::~SecretKey() { sodium_munlock(bytes_, sizeof bytes_); }

platform::PublicKey SecretKey::public_key() const {
  platform::PublicKey key{};
  crypto_sign_ed25519_sk_to_pk(key.data(), bytes_);
  return key;
}

bool SecretKey::Load(const std::string& path) {
  if (sodium_init() < 0) {
    std::fputs("nuvra_pack: libsodium cannot be initialised\n", stderr);
    return false;
  }
  // Never waited on: a FIFO or a device in the key's place is refused.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (LooksLikeKeyText(path)) {
      std::fputs(
          "nuvra_pack: the key was given as text; give the secret key FILE instead (DIR/nuvra.key, "
          "written by nuvra_pack keygen DIR)\n",
          stderr);
    } else {
      std::fprintf(stderr,
                   "nuvra_pack: %s: %s; give the secret key file (DIR/nuvra.key, written by "
                   "nuvra_pack keygen DIR)\n",
                   path.c_str(), std::strerror(errno));
    }
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, O_RDONLY) != 0) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", path.c_str(), platform::kNotARegularFile);
    close(fd);
    return false;
  }
  // 128 hexadecimal digits and a line end; anything longer is no key file.
  char text[2 * crypto_sign_SECRETKEYBYTES + 3];
  ssize_t got = 0;
  for (;;) {
    const ssize_t n = read(fd, text + got, sizeof text - static_cast<std::size_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
    if (static_cast<std::size_t>(got) == sizeof text) break;
  }
  close(fd);
  std::size_t length = static_cast<std::size_t>(got);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  const bool decoded = length == 2 * crypto_sign_SECRETKEYBYTES &&
                       FromHex(std::string(text, length), bytes_, sizeof bytes_);
  // A public key (not secret) may be looked at again to say what was given.
  const bool public_key_given =
      length == 2 * crypto_sign_PUBLICKEYBYTES && LooksLikeKeyText(std::string(text, length));
  sodium_memzero(text, sizeof text);
  if (!decoded) {
    SayWhyNoSecretKey(path, public_key_given);
    return false;
  }
  // The key holds its own public half: a damaged file shows here.
  unsigned char seed[crypto_sign_SEEDBYTES];
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char again[crypto_sign_SECRETKEYBYTES];
  crypto_sign_ed25519_sk_to_seed(seed, bytes_);
  crypto_sign_seed_keypair(public_key, again, seed);
  const bool sound = sodium_memcmp(again, bytes_, sizeof again) == 0;
  sodium_memzero(seed, sizeof seed);
  sodium_memzero(again, sizeof again);
  if (!sound) {
    std::fprintf(stderr,
                 "nuvra_pack: %s: the secret key is damaged; sign with an intact copy, or make a "
                 "new key pair (nuvra_pack keygen DIR) and give its public key to the machines\n",
                 path.c_str());
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    Warn(path +
         ": the secret key can be read by others than its owner; make it private (chmod "
         "600)");
  }
  return true;
}

platform::Signature SecretKey::Sign(const std::string& message) const {
  platform::Signature signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       bytes_);
  return signature;
}

bool HoldsSecretKey(const std::string& path) {
  if (sodium_init() < 0) return false;
  // Not blocking: a FIFO or a device put in place of a file is read as no key.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  // Every run of exactly 128 hexadecimal digits is tried as a key: the key
  // file itself, and a key pasted into notes, a script or an archive stored
  // without compression.
  constexpr std::size_t kDigits = 2 * crypto_sign_SECRETKEYBYTES;
  char digits[kDigits];
  std::size_t run = 0;  // hexadecimal digits in a row, up to kDigits + 1
  bool key_seen = false;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !key_seen; ++i) {
      const char c = buffer[i];
      if (IsHexDigit(c)) {
        if (run < kDigits) digits[run] = c;
        if (run <= kDigits) ++run;
        continue;
      }
      if (run == kDigits && IsSoundKey(digits)) key_seen = true;
      run = 0;
    }
    if (key_seen) break;
  }
  close(fd);
  if (run == kDigits && IsSoundKey(digits)) key_seen = true;
  sodium_memzero(digits, sizeof digits);
  sodium_memzero(buffer, sizeof buffer);
  return key_seen;
}

bool SecretKeyGuard::LeavesOut(const std::string& path, const std::string& shown) const {
  if (!HoldsSecretKey(path)) return false;
  if (warned_.insert(shown).second) {
    Warn(shown +
         " holds a secret key: left out, a secret key is never shipped; move it out of "
         "the folder");
  }
  return true;
}
