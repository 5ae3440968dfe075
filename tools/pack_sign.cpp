// nuvra_pack keygen DIR, and the signed manifest that build --sign adds.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "run/package_signature.h"
#include "tools/pack_commands.h"
#include "tools/pack_sign.h"

namespace {

constexpr const char* kSecretKeyFile = "nuvra.key";
constexpr const char* kPublicKeyFile = "nuvra.pub";

// Writes `text` into a new file (never over an existing one) with `mode`.
bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "nuvra_pack: %s: %s\n", path.c_str(), std::strerror(errno));
      close(fd);
      unlink(path.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Whatever the umask: the secret stays its owner's.
  if (fchmod(fd, mode) != 0 || fsync(fd) != 0 || close(fd) != 0) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", path.c_str(), std::strerror(errno));
    unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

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
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) {
    std::fprintf(stderr, "warning: %s: the secret key can be read by others than its owner\n",
                 path.c_str());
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
  sodium_memzero(text, sizeof text);
  if (!decoded) {
    std::fprintf(stderr, "nuvra_pack: %s: not a secret key written by nuvra_pack keygen\n",
                 path.c_str());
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
    std::fprintf(stderr, "nuvra_pack: %s: the secret key is damaged\n", path.c_str());
    return false;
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

int PackKeygen(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fputs("usage: nuvra_pack keygen DIR\n", stderr);
    return 2;
  }
  if (sodium_init() < 0) {
    std::fputs("nuvra_pack: libsodium cannot be initialised\n", stderr);
    return 1;
  }
  const std::string& folder = args[0];
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", folder.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string secret_path = folder + "/" + kSecretKeyFile;
  const std::string public_path = folder + "/" + kPublicKeyFile;
  // An existing key is never replaced: packages signed with it would no
  // longer install.
  for (const std::string& path : {secret_path, public_path}) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      std::fprintf(stderr, "nuvra_pack: %s already exists; keygen never replaces a key\n",
                   path.c_str());
      return 1;
    }
  }
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  sodium_mlock(secret_key, sizeof secret_key);
  crypto_sign_keypair(public_key, secret_key);
  std::string secret_text = HexText(secret_key, sizeof secret_key) + "\n";
  sodium_munlock(secret_key, sizeof secret_key);
  const bool written = WriteNewFile(secret_path, secret_text, 0600);
  sodium_memzero(secret_text.data(), secret_text.size());
  if (!written) return 1;
  const std::string public_text = HexText(public_key, sizeof public_key);
  if (!WriteNewFile(public_path, public_text + "\n", 0644)) {
    unlink(secret_path.c_str());
    return 1;
  }
  std::printf("secret key: %s (keep it private)\npublic key: %s\n%s\n", secret_path.c_str(),
              public_path.c_str(), public_text.c_str());
  return 0;
}

bool HashHostFile(const std::string& path, std::uint64_t* size, platform::Sha256Digest* digest) {
  if (HashFile(path, size, digest)) return true;
  std::fprintf(stderr, "nuvra_pack: %s: cannot be read\n", path.c_str());
  return false;
}

bool WriteBeside(const std::filesystem::path& target, const std::string& text,
                 std::filesystem::path* temp) {
  *temp = target.parent_path() / ("." + target.filename().string() + "." +
                                  std::to_string(static_cast<long>(getpid())) + ".tmp");
  std::ofstream out(*temp, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (out) return true;
  std::fprintf(stderr, "nuvra_pack: %s: cannot be written\n", temp->c_str());
  std::error_code error;
  std::filesystem::remove(*temp, error);
  return false;
}
