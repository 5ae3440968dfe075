// Scratch folders, files written beside their target, and file digests.
#include "tools/pack_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

#include "formats/signing/package_signature.h"
#include "platform/files.h"

namespace fs = std::filesystem;

std::string MakeScratchFolder() {
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  if (error) return std::string();
  std::string pattern = (temp / "nuvra_pack.XXXXXX").string();
  if (!mkdtemp(pattern.data())) return std::string();
  return pattern;
}

void RemoveTree(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code error;
  fs::remove_all(folder, error);
}

bool WriteBeside(const std::filesystem::path& target, const std::string& text,
                 std::filesystem::path* temp) {
  // Appended piece by piece: GCC 12 warns (-Wrestrict) about the standard
  // library's own copy when a literal is prepended to a temporary string.
  std::string name(1, '.');
  name.append(target.filename().string()).append(".");
  name.append(std::to_string(static_cast<long>(getpid()))).append(".tmp");
  *temp = target.parent_path() / name;
  std::ofstream out(*temp, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (out) return true;
  std::fprintf(stderr, "nuvra_pack: %s: cannot be written\n", temp->c_str());
  std::error_code error;
  std::filesystem::remove(*temp, error);
  return false;
}

bool HashHostFile(const std::string& path, std::uint64_t* size, platform::Sha256Digest* digest) {
  if (HashFile(path, size, digest)) return true;
  std::fprintf(stderr, "nuvra_pack: %s: cannot be read\n", path.c_str());
  return false;
}
