// The vendor's Ed25519 secret key, as nuvra_pack keygen writes it: one line
// of 128 hexadecimal digits (libsodium's secret key, which holds its public
// half), in a file readable by its owner only.
#pragma once

#include <cstdint>
#include <filesystem>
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

// Size and SHA-256 of the file at the host path `path` (HashFile); false,
// with the reason on stderr, when it cannot be read.
bool HashHostFile(const std::string& path, std::uint64_t* size, platform::Sha256Digest* digest);

// check FOLDER [--key KEY]: reads the folder's signed manifest back as the
// updater does with `key_text` set (without a key, says whether there is
// one); 1 when a file would be left.
int CheckFolder(const std::string& folder, const std::string& key_text);

// Writes `text` under a temporary name beside `target` (given in `temp`),
// for the caller to rename into place; false, with the reason on stderr and
// nothing left, when it cannot be written.
bool WriteBeside(const std::filesystem::path& target, const std::string& text,
                 std::filesystem::path* temp);
