// Scratch folders, files written beside their target, and file digests.
#include "tools/pack_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

#include "common/module2.h"
#include "formats/signing/package_signature.h"
#include "platform/files.h"

namespace fs = std::filesystem;

// The helpers here keep no state between calls and report failure through an empty string or
// false, while RemoveTree drops its errors. A command extracts into the folder MakeScratchFolder
// returns and must hand it to RemoveTree on every way out. WriteBeside stops short of the rename,
// so the target stays untouched until its caller does it.
std::string MakeScratchFolder() {
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  if (error) return std::string();
  std::string pattern = (temp / "nuvra_pack.XXXXXX").string();
  // mkdtemp overwrites the six X's inside the string's own buffer, so afterwards `pattern` is the
  // real folder name.
  if (!mkdtemp(pattern.data())) return std::string();
  return pattern;
}

void RemoveTree(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code error;
  fs::remove_all(folder, error);
}

// With target out/a.nvup and process 42 the name is out/.a.nvup.42.tmp: the same folder, so a
// rename stays within one file system.
bool WriteBeside(const std::filesystem::path& target, const std::string& text,
                 std::filesystem::path* temp) {
  *temp = target.parent_path() / ("." + target.filename().string() + "." +
                                  std::to_string(static_cast<long>(getpid())) + ".tmp");
  std::ofstream out(*temp, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a full disk shows up in the stream state tested next.
  out.close();
  if (out) return true;
  std::fprintf(stderr, "nuvra_pack: %s: cannot be written; check the space and the rights there\n",
               temp->c_str());
  std::error_code error;
  std::filesystem::remove(*temp, error);
  return false;
}

bool HashHostFile(const std::string& path, std::uint64_t* size, platform::Sha256Digest* digest) {
  if (HashFile(path, size, digest)) return true;
  std::fprintf(stderr, "nuvra_pack: %s: cannot be read; check its rights, or move it away\n",
               path.c_str());
  return false;
}

bool IsHiddenOrLeftover(const std::string& name) {
  if (name.empty()) return false;
  if (name.front() == '.' || name.back() == '~') return true;
  // The length test keeps a lone "#" from counting as enclosed.
  if (name.size() >= 2 && name.front() == '#' && name.back() == '#') return true;
  const std::string lower = module2::LowerCase(name);
  auto ends_with = [&lower](const std::string& end) {
    return lower.size() > end.size() &&
           lower.compare(lower.size() - end.size(), end.size(), end) == 0;
  };
  if (ends_with(".swp") || ends_with(".swo")) return true;
  for (const char* leftover : {"thumbs.db", "ehthumbs.db", "desktop.ini", "__macosx"}) {
    if (lower == leftover) return true;
  }
  return false;
}
