// The vendor's Ed25519 secret key, as nuvra_pack keygen writes it: one line
// of 128 hexadecimal digits (libsodium's secret key, which holds its public
// half), in a file readable by its owner only.
#pragma once

#include <set>
#include <string>

#include "platform/signature.h"

class SecretKey {
 public:
  SecretKey();
  ~SecretKey();
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;

  // Reads and checks a key file; false, with the reason on stderr (never the
  // key), when it is no sound key.
  bool Load(const std::string& path);
  platform::PublicKey public_key() const;
  platform::Signature Sign(const std::string& message) const;

 private:
  unsigned char bytes_[64] = {};
};

// Whether a command-line argument given for a key file is a key written out
// as text: 64 or 128 hexadecimal digits.
bool IsKeyText(const std::string& argument);

// Whether the file at the host path `path` holds a secret key: somewhere in
// it 128 hexadecimal digits stand alone that make a sound key, one that
// holds its own public half, as every key keygen writes does (a SHA-512 in
// hexadecimal is no such key). The file is opened without blocking; what is
// no regular file holds none.
bool HoldsSecretKey(const std::string& path);

// What nuvra_pack never ships, in a package, an update list or a folder
// manifest: every file that holds a secret key, the key file given to the
// command among them, under any name and through any link.
class SecretKeyGuard {
 public:
  // True, after a warning on stderr naming `shown` (once for each name),
  // when the file at the host path `path` must be left out.
  bool LeavesOut(const std::string& path, const std::string& shown) const;

 private:
  mutable std::set<std::string> warned_;
};
