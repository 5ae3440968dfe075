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
#include "tools/pack_warnings.h"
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

struct ListOptions {
  std::string folder;
  bool force = false;
  bool strict = false;
  bool include_hidden = false;
};

// The command line of "list"; false, after saying why, when it is wrong.
bool ParseListArgs(const std::vector<std::string>& args, ListOptions* options) {
  std::vector<std::string> positional;
  for (const std::string& arg : args) {
    if (arg == "--force") {
      options->force = true;
    } else if (arg == "--strict") {
      options->strict = true;
    } else if (arg == "--include-hidden") {
      options->include_hidden = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      TellUnknownOption("list", arg);
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 1) {
    std::fputs("usage: nuvra_pack list FOLDER [--force] [--strict] [--include-hidden]\n", stderr);
    return false;
  }
  options->folder = positional[0];
  return true;
}

// The files of the folder's top level that the list names, in name order;
// what is left out is told on stderr. False, after saying why, when the
// folder cannot be read or already has a list and `force` is not set.
bool ListedFiles(const ListOptions& options, std::vector<std::string>* names) {
  const std::string& folder = options.folder;
  std::error_code error;
  const SecretKeyGuard guard;
  std::vector<std::string> skipped;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The list never names itself, whatever the case of its name.
    if (module2::SameText(name, product::kUpdateListName)) {
      if (options.force) continue;
      std::fprintf(stderr,
                   "nuvra_pack: %s: already has %s, which may have been edited by hand; it is "
                   "kept (give --force to replace it)\n",
                   folder.c_str(), Shown(name).c_str());
      return false;
    }
    // Links are listed as what they point to, as build packs them.
    const bool folder = it->is_directory(error);
    if (!options.include_hidden && IsHiddenOrLeftover(name)) {
      skipped.push_back(Shown(name) + (folder ? "/" : "") +
                        " (a hidden file or a leftover; --include-hidden lists it)");
      continue;
    }
    if (folder) {
      skipped.push_back(Shown(name) +
                        "/ (a subfolder: its files are packed, and a line such as "
                        "\"" +
                        Shown(name) + "\\file.txt\" written by hand copies one)");
      continue;
    }
    if (!it->is_regular_file(error)) {
      skipped.push_back(Shown(name) + " (not a file)");
      continue;
    }
    if (guard.LeavesOut(it->path().string(), it->path().string())) continue;
    names->push_back(name);
  }
  if (error) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", folder.c_str(), error.message().c_str());
    return false;
  }
  std::sort(names->begin(), names->end());
  std::sort(skipped.begin(), skipped.end());
  for (const std::string& text : skipped) std::fprintf(stderr, "skipped: %s\n", text.c_str());
  return true;
}

}  // namespace

int PackList(const std::vector<std::string>& args) {
  ListOptions options;
  if (!ParseListArgs(args, &options)) return 2;
  const std::string& folder = options.folder;
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    std::fprintf(stderr, "nuvra_pack: %s: no such folder; give the release folder to list\n",
                 folder.c_str());
    return 1;
  }
  std::vector<std::string> names;
  if (!ListedFiles(options, &names)) return 1;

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
        Warn("executable \"" + name + "\" has no valid ProductVersion of its own (\"" + Shown(own) +
             "\"); listed without a version, the updater never installs it: give it a "
             "version of three or four numbers (1.2.0.0) or add it to the list by hand");
      } else {
        line.append(",").append(module2::VersionText(version));
      }
    }
    text += line + "\r\n";
  }
  if (refused > 0) {
    std::fprintf(stderr, "nuvra_pack: %s not written; rename the files named above\n",
                 product::kUpdateListName);
    return 1;
  }
  if (StopsOnWarnings(options.strict, "list",
                      std::string(product::kUpdateListName) + " not written")) {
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
