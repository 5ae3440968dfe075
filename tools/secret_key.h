// The vendor's Ed25519 secret key, as nuvra_pack keygen writes it: one line
// of 128 hexadecimal digits (libsodium's secret key, which holds its public
// half), in a file readable by its owner only.
#pragma once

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
