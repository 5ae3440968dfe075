// nuvra_pack list FOLDER: the update list of a release folder.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/module2.h"
#include "common/product_files.h"
#include "formats/update_list/update_list_line.h"
#include "tools/pack_commands.h"
#include "tools/pack_files.h"
#include "tools/secret_key.h"

namespace fs = std::filesystem;

namespace {

// Why a file name cannot stand as field 1 of a list line, as the updater
// reads lines, or empty text when it can.
std::string NameProblem(const std::string& name) {
  if (name.find(',') != std::string::npos) return "a \",\" would split it into fields";
  if (name.front() == ' ' || name.back() == ' ') return "the updater trims spaces at its ends";
  if (name.front() == '#') return "the updater reads a line starting with \"#\" as a comment";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "it holds a control character";
    // The list is read in the system's ANSI code page, names on disk here
    // are UTF-8: only ASCII names mean the same to both.
    if (c >= 0x80) return "only ASCII names are written; add this line by hand";
  }
  return std::string();
}

}  // namespace

int PackList(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fputs("usage: nuvra_pack list FOLDER\n", stderr);
    return 2;
  }
  const std::string& folder = args[0];
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    std::fprintf(stderr, "nuvra_pack: %s: not a folder\n", folder.c_str());
    return 1;
  }
  std::vector<std::string> names;
  const SecretKeyGuard guard;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Links are listed as what they point to, as build packs them.
    if (!it->is_regular_file(error)) continue;
    const std::string name = it->path().filename().string();
    // The list never names itself, whatever the case of its name.
    if (module2::SameText(name, product::kUpdateListName)) continue;
    if (guard.LeavesOut(it->path().string(), it->path().string())) continue;
    names.push_back(name);
  }
  if (error) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  std::sort(names.begin(), names.end());

  std::string text;
  int refused = 0;
  for (const std::string& name : names) {
    const std::string problem = NameProblem(name);
    if (!problem.empty()) {
      std::fprintf(stderr, "nuvra_pack: \"%s\" cannot be listed: %s\n", name.c_str(),
                   problem.c_str());
      ++refused;
      continue;
    }
    UpdateListEntry entry;
    ClassifyUpdateLine(name, &entry);
    std::string line = name;
    if (entry.kind() == UpdateEntryKind::kExecutable) {
      const std::string own = module2::FileVersionText(folder + "/" + name);
      const module2::VersionQuad version = module2::ParseVersion(own);
      if (version.Major < 0) {
        std::fprintf(stderr,
                     "warning: executable \"%s\" has no valid ProductVersion of its own (\"%s\"); "
                     "listed without a version, the updater never installs it\n",
                     name.c_str(), own.c_str());
      } else {
        line.append(",").append(module2::VersionText(version));
      }
    }
    text += line + "\r\n";
  }
  if (refused > 0) {
    std::fprintf(stderr, "nuvra_pack: %s not written\n", product::kUpdateListName);
    return 1;
  }

  // Written under a temporary name and renamed into place.
  const fs::path target = fs::path(folder) / product::kUpdateListName;
  fs::path temp;
  if (!WriteBeside(target, text, &temp)) return 1;
  // An existing list in another case is replaced, not kept beside the new one.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name != product::kUpdateListName && module2::SameText(name, product::kUpdateListName))
      fs::remove(it->path(), error);
  }
  fs::rename(temp, target, error);
  if (error) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", target.c_str(), error.message().c_str());
    fs::remove(temp, error);
    return 1;
  }
  std::printf("%s: %zu lines\n", target.c_str(), names.size());
  return 0;
}
