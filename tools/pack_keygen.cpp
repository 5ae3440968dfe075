// nuvra_pack keygen DIR
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/product_files.h"
#include "formats/signing/package_signature.h"
#include "tools/pack_commands.h"

namespace {

// Writes `text` into a new file (never over an existing one) with `mode`.
bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode) {
  // O_EXCL makes the open fail if the name has appeared since PackKeygen looked, even as a
  // symbolic link.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at `done`; an interrupted call is
  // simply retried.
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

// Refuses before generating anything if either name is taken, then writes the secret file first
// and the public one second, so a failed second write can be undone by deleting the first.
int PackKeygen(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fputs("usage: nuvra_pack keygen DIR\n", stderr);
    return 2;
  }
  // Only a negative result is a failure: sodium_init returns 1 when the library is already
  // initialised.
  if (sodium_init() < 0) {
    std::fputs("nuvra_pack: libsodium cannot be initialised\n", stderr);
    return 1;
  }
  const std::string& folder = args[0];
  // An existing folder is accepted and keeps its own mode; 0700 applies only to one made here.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr,
                 "nuvra_pack: %s: %s; give a folder that can be made (its parent must exist and "
                 "be writable)\n",
                 folder.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string secret_path = folder + "/" + product::kSecretKeyName;
  const std::string public_path = folder + "/" + product::kPublicKeyName;
  // An existing key is never replaced: packages signed with it would no
  // longer install.
  for (const std::string& path : {secret_path, public_path}) {
    struct stat st;
    // lstat looks at the link itself, so a dangling symbolic link also counts as an existing key.
    if (lstat(path.c_str(), &st) == 0) {
      std::fprintf(stderr,
                   "nuvra_pack: %s already exists; keygen never replaces a key: give another "
                   "folder, or keep signing with this pair\n",
                   path.c_str());
      return 1;
    }
  }
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  sodium_mlock(secret_key, sizeof secret_key);
  crypto_sign_keypair(public_key, secret_key);
  std::string secret_text = HexText(secret_key, sizeof secret_key) + "\n";
  // sodium_munlock also zeroes the buffer, so the hex text has to be made before this call.
  sodium_munlock(secret_key, sizeof secret_key);
  const bool written = WriteNewFile(secret_path, secret_text, 0600);
  // Wiped before the result is tested, so the text is cleared on failure too.
  sodium_memzero(secret_text.data(), secret_text.size());
  if (!written) return 1;
  const std::string public_text = HexText(public_key, sizeof public_key);
  if (!WriteNewFile(public_path, public_text + "\n", 0644)) {
    // A secret key left without its public half would also make the next run in this folder stop
    // at the check for existing keys.
    unlink(secret_path.c_str());
    return 1;
  }
  std::printf("secret key: %s (keep it private)\npublic key: %s\n%s\n", secret_path.c_str(),
              public_path.c_str(), public_text.c_str());
  return 0;
}
