// nuvra_pack sign FOLDER --key KEY: the signed manifest of a deployment
// folder's loose files and shortcut list.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "common/product_files.h"
#include "common/windows_names.h"
#include "formats/signing/package_signature.h"
#include "tools/deployment_folder.h"
#include "tools/pack_commands.h"
#include "tools/pack_files.h"
#include "tools/pack_warnings.h"
#include "tools/secret_key.h"
#include "tools/shortcut_list_review.h"

namespace fs = std::filesystem;

int PackSign(const std::vector<std::string>& args) {
  std::string folder_arg, key_path;
  bool usage_error = false, strict = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--key" && i + 1 < args.size()) {
      key_path = args[++i];
    } else if (args[i] == "--strict") {
      strict = true;
    } else if (args[i] == "--key") {
      std::fprintf(stderr, "nuvra_pack sign: --key needs the secret key file (DIR/%s)\n",
                   product::kSecretKeyName);
      usage_error = true;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      TellUnknownOption("sign", args[i]);
      usage_error = true;
    } else if (folder_arg.empty()) {
      folder_arg = args[i];
    } else {
      usage_error = true;
    }
  }
  if (usage_error || folder_arg.empty() || key_path.empty()) {
    std::fprintf(stderr, "usage: nuvra_pack sign FOLDER --key DIR/%s [--strict]\n",
                 product::kSecretKeyName);
    return 2;
  }
  std::error_code error;
  const fs::path folder = fs::absolute(folder_arg, error).lexically_normal();
  if (!fs::is_directory(folder, error)) {
    std::fprintf(stderr,
                 "nuvra_pack: %s: no such folder; give the deployment folder, the one that holds "
                 "the program\n",
                 folder_arg.c_str());
    return 1;
  }
  SecretKey key;
  if (!key.Load(key_path)) return 1;
  // The shortcut list is signed as it is: the lines the updater would skip
  // are told now.
  if (ReviewShortcutList(folder.string()) < 0) return 1;
  // The key itself, and any other, stays out of what the updater takes.
  const SecretKeyGuard guard;
  std::vector<ManifestEntry> entries;
  if (!FolderEntries(folder, &entries, &guard)) return 1;
  // Two names that Windows opens as one file: the updater refuses such a
  // manifest whole, so it is not written.
  std::map<std::string, std::string> by_key;
  bool twins = false;
  for (const auto& entry : entries) {
    const auto [it, added] = by_key.emplace(windows_names::WindowsNameKey(entry.name), entry.name);
    if (!added) {
      std::fprintf(stderr, "nuvra_pack: \"%s\" and \"%s\" are one file to Windows; rename one\n",
                   it->second.c_str(), entry.name.c_str());
      twins = true;
    }
  }
  if (twins) return 1;
  // The time of signing orders deployments: a machine that took this folder
  // refuses one signed earlier.
  const std::string signed_at = SigningTimeText(static_cast<std::int64_t>(std::time(nullptr)));
  const std::string body = FolderManifestBody(entries, signed_at);
  const std::string text = ManifestText(body, key.Sign(body));

  // A file that changed while it was being signed would be refused by the
  // updater: it is looked at again before the manifest is kept.
  std::vector<ManifestEntry> again;
  if (!FolderEntries(folder, &again, &guard)) return 1;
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

  if (StopsOnWarnings(strict, "sign", "no signature written")) return 1;
  const fs::path target = folder / product::kFolderManifestName;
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
  std::printf("%s: %zu file(s), signed at %s with the key %s\n", target.c_str(), entries.size(),
              signed_at.c_str(), HexText(public_key.data(), public_key.size()).c_str());
  return 0;
}
