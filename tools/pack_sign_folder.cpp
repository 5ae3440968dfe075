// nuvra_pack sign FOLDER --key KEY: the signed manifest of a deployment
// folder's loose files and shortcut list; and check FOLDER, which reads it
// back as the updater does.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/module2.h"
#include "run/package_signature.h"
#include "tools/pack_commands.h"
#include "tools/pack_sign.h"

namespace fs = std::filesystem;

namespace {

// The files of a deployment folder that the updater takes as they are: all
// normal files at its top level but the program itself, the packages (signed
// on their own) and the manifest. Hidden names are left out, as the updater
// leaves them.
bool IsCovered(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  if (module2::SameText(module2::ExtensionOf(name), "nvup")) return false;
  return !module2::SameText(name, kFolderManifestName) &&
         !module2::SameText(name, "setup_nuvra_zip.exe") &&
         !module2::SameText(name, "setup_nuvra_zip");
}

// The manifest's entries for the covered files of `folder`; false, with the
// reason on stderr, when one cannot be listed.
bool FolderEntries(const fs::path& folder, std::vector<ManifestEntry>* entries) {
  std::error_code error;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && IsCovered(it->path().filename().string())) {
      files.push_back(it->path());
    }
  }
  if (error) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", folder.c_str(), error.message().c_str());
    return false;
  }
  for (const fs::path& file : files) {
    ManifestEntry entry{file.filename().string(), 0, {}};
    const std::string problem = ManifestNameProblem(entry.name);
    if (!problem.empty()) {
      std::fprintf(stderr, "nuvra_pack: %s: cannot be signed: %s\n", file.c_str(), problem.c_str());
      return false;
    }
    if (!HashHostFile(file.string(), &entry.size, &entry.sha256)) return false;
    entries->push_back(std::move(entry));
  }
  return true;
}

}  // namespace

int PackSignFolder(const std::vector<std::string>& args) {
  std::string folder_arg, key_path;
  bool usage_error = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--key" && i + 1 < args.size()) {
      key_path = args[++i];
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      usage_error = true;
    } else if (folder_arg.empty()) {
      folder_arg = args[i];
    } else {
      usage_error = true;
    }
  }
  if (usage_error || folder_arg.empty() || key_path.empty()) {
    std::fputs("usage: nuvra_pack sign FOLDER --key DIR/nuvra.key\n", stderr);
    return 2;
  }
  std::error_code error;
  const fs::path folder = fs::absolute(folder_arg, error).lexically_normal();
  if (!fs::is_directory(folder, error)) {
    std::fprintf(stderr, "nuvra_pack: %s: not a folder\n", folder_arg.c_str());
    return 1;
  }
  SecretKey key;
  if (!key.Load(key_path)) return 1;
  std::vector<ManifestEntry> entries;
  if (!FolderEntries(folder, &entries)) return 1;
  const std::string body = FolderManifestBody(entries);
  const std::string text = ManifestText(body, key.Sign(body));

  // A file that changed while it was being signed would be refused by the
  // updater: it is looked at again before the manifest is kept.
  std::vector<ManifestEntry> again;
  if (!FolderEntries(folder, &again)) return 1;
  const auto by_name = [](const ManifestEntry& a, const ManifestEntry& b) {
    return a.name < b.name;
  };
  std::sort(entries.begin(), entries.end(), by_name);
  std::sort(again.begin(), again.end(), by_name);
  const bool same =
      std::equal(entries.begin(), entries.end(), again.begin(), again.end(),
                 [](const ManifestEntry& a, const ManifestEntry& b) {
                   return a.name == b.name && a.size == b.size && a.sha256 == b.sha256;
                 });
  if (!same) {
    std::fprintf(stderr, "nuvra_pack: %s: files changed while they were being signed\n",
                 folder_arg.c_str());
    return 1;
  }

  const fs::path target = folder / kFolderManifestName;
  fs::path temp;
  if (!WriteBeside(target, text, &temp)) return 1;
  fs::rename(temp, target, error);
  if (error) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", target.c_str(), error.message().c_str());
    fs::remove(temp, error);
    return 1;
  }
  for (const auto& entry : entries) std::printf("signed %s\n", entry.name.c_str());
  const platform::PublicKey public_key = key.public_key();
  std::printf("%s: %zu file(s), signed with the key %s\n", target.c_str(), entries.size(),
              HexText(public_key.data(), public_key.size()).c_str());
  return 0;
}

int CheckFolder(const std::string& folder_arg, const std::string& key_text) {
  std::error_code error;
  const fs::path folder = fs::absolute(folder_arg, error).lexically_normal();
  const fs::path manifest_path = folder / kFolderManifestName;
  std::vector<ManifestEntry> present;
  if (!FolderEntries(folder, &present)) return 1;
  if (key_text.empty()) {
    std::printf(
        "%s: %s\n", folder_arg.c_str(),
        fs::is_regular_file(manifest_path, error) ? "signed (check it with --key)" : "not signed");
    return 0;
  }
  // As the updater reads it with the key set: every file it would take from
  // its own folder must be listed with its size and SHA-256.
  std::string problem;
  std::optional<SignedFiles> listed;
  std::ifstream in(manifest_path, std::ios::binary);
  if (!in) {
    problem = std::string("cartella senza firma (manca ") + kFolderManifestName + ")";
  } else {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const auto entries = ReadSignedFolderManifest(text, *ParsePublicKey(key_text), &problem)) {
      listed = SignedFilesOf(*entries);
    } else {
      problem = std::string(kFolderManifestName) + ": " + problem;
    }
  }
  int left = 0;
  for (const auto& entry : present) {
    std::string why = problem;
    if (listed) {
      const auto it = listed->find(SignedFileKey(entry.name));
      if (it == listed->end()) {
        why = std::string("non elencato in ") + kFolderManifestName;
      } else if (it->second.size != entry.size || it->second.sha256 != entry.sha256) {
        why = platform::kUnexpectedContent;
      }
    }
    if (why.empty()) {
      std::printf("ok %s\n", entry.name.c_str());
    } else {
      std::printf("would be left: %s: %s\n", entry.name.c_str(), why.c_str());
      ++left;
    }
  }
  if (left > 0) {
    std::fprintf(stderr, "nuvra_pack: %s: %d file(s) the updater would leave\n", folder_arg.c_str(),
                 left);
    return 1;
  }
  std::printf("%s: every file signed\n", folder_arg.c_str());
  return 0;
}
