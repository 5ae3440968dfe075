// The covered files of a deployment folder.
#include "tools/deployment_folder.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "common/module2.h"
#include "common/product_files.h"
#include "tools/pack_files.h"
#include "tools/updater_reasons.h"

namespace fs = std::filesystem;

namespace {

// Whether the manifest covers the file `name` at the folder's top level.
bool IsCovered(const std::string& name) {
  // The empty test must come first, since the next one reads name[0]. A name such as ".cache"
  // stops here.
  if (name.empty() || name[0] == '.') return false;
  if (module2::SameText(module2::ExtensionOf(name), "nvup")) return false;
  // The manifest cannot list itself, because its own hash would have to be part of the text being
  // hashed.
  return !module2::SameText(name, product::kFolderManifestName) &&
         !module2::SameText(name, product::kProgramFileName) &&
         !module2::SameText(name, product::kPosixProgramFileName);
}

}  // namespace

// Works in two passes, first collecting paths and then checking and hashing them, so a failed
// listing leaves `entries` untouched. A failure in the second pass can leave the earlier files
// appended.
bool FolderEntries(const std::filesystem::path& folder, std::vector<ManifestEntry>* entries,
                   const SecretKeyGuard* guard) {
  std::error_code error;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Links are followed, so a link to a regular file counts as one. Subfolders fail this test and
    // are not entered.
    if (it->is_regular_file(error) && IsCovered(it->path().filename().string()) &&
        !(guard && guard->LeavesOut(it->path().string(), it->path().string()))) {
      files.push_back(it->path());
    }
  }
  if (error) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", folder.c_str(), error.message().c_str());
    return false;
  }
  for (const fs::path& file : files) {
    ManifestEntry entry{file.filename().string(), 0, {}};
    // An empty answer means the name is acceptable; it is asked before the file is read for
    // hashing.
    const std::string problem = ManifestNameProblem(entry.name);
    if (!problem.empty()) {
      std::fprintf(stderr, "nuvra_pack: %s: cannot be signed: %s\n", file.c_str(),
                   UpdaterSays(problem).c_str());
      return false;
    }
    if (!HashHostFile(file.string(), &entry.size, &entry.sha256)) return false;
    entries->push_back(std::move(entry));
  }
  return true;
}

std::vector<fs::path> FolderPackages(const fs::path& folder) {
  std::vector<fs::path> packages;
  std::error_code error;
  // An iteration error just ends the loop, so a folder that cannot be opened gives an empty list.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.' && module2::SameText(module2::ExtensionOf(name), "nvup") &&
        it->is_regular_file(error)) {
      packages.push_back(it->path());
    }
  }
  // Directory iteration has no specified order; sorting makes the result repeatable.
  std::sort(packages.begin(), packages.end());
  return packages;
}
