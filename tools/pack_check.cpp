// nuvra_pack check PACKAGE|FOLDER [--key KEY]
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/module2.h"
#include "common/product_files.h"
#include "common/text_lines.h"
#include "extraction/archive.h"
#include "formats/signing/package_signature.h"
#include "platform/filesystem.h"
#include "tools/deployment_folder.h"
#include "tools/pack_commands.h"
#include "tools/pack_files.h"
#include "tools/pack_warnings.h"
#include "tools/package_password.h"
#include "tools/secret_key.h"
#include "tools/shortcut_list_review.h"
#include "tools/update_list_review.h"
#include "tools/updater_reasons.h"

namespace fs = std::filesystem;

namespace {

int CheckPackage(const std::string& package, const std::string& key_text);

// check FOLDER: reads the folder's signed manifest back as the updater does
// with `key_text` set, and checks every package beside it as the updater
// checks it (without a key, says whether there is a manifest); 1 when a file
// would be left, a package would be refused, or a file holds a secret key.
int CheckFolder(const std::string& folder_arg, const std::string& key_text, bool strict) {
  std::error_code error;
  const fs::path folder = fs::absolute(folder_arg, error).lexically_normal();
  const fs::path manifest_path = folder / product::kFolderManifestName;
  std::vector<ManifestEntry> present;
  if (!FolderEntries(folder, &present)) return 1;
  // A secret key beside the program would reach every customer, whatever
  // the manifest says: without a key set the updater copies every loose file.
  int keys = 0;
  for (const auto& entry : present) {
    if (!HoldsSecretKey((folder / entry.name).string())) continue;
    std::printf("secret key: %s: remove it before the folder is shipped\n", entry.name.c_str());
    ++keys;
  }
  if (keys > 0) {
    std::fprintf(stderr, "nuvra_pack: %s: %d file(s) hold a secret key\n", folder_arg.c_str(),
                 keys);
  }
  // The shortcut list, as the updater reads it.
  const int shortcut_warnings = ReviewShortcutList(folder.string());
  if (shortcut_warnings < 0) return 1;
  if (key_text.empty()) {
    std::printf(
        "%s: %s\n", folder_arg.c_str(),
        fs::is_regular_file(manifest_path, error) ? "signed (check it with --key)" : "not signed");
    if (StopsOnWarnings(strict, "check", "the check fails")) return 1;
    return keys > 0 ? 1 : 0;
  }
  // As the updater reads it with the key set, by its own reader (never
  // waited on: a FIFO in its place is no manifest): every file it would take
  // from its own folder must be listed with its size and SHA-256.
  std::string problem;
  const std::optional<SignedFiles> listed = ReadFolderManifest(folder.string(), key_text, &problem);
  int left = 0;
  for (const auto& entry : present) {
    std::string why = problem;
    if (listed) {
      const auto it = listed->find(SignedFileKey(entry.name));
      if (it == listed->end()) {
        why = std::string("non elencato in ") + product::kFolderManifestName;
      } else if (it->second.size != entry.size || it->second.sha256 != entry.sha256) {
        why = platform::kUnexpectedContent;
      }
    }
    if (why.empty()) {
      std::printf("ok %s\n", entry.name.c_str());
    } else {
      std::printf("would be left: %s: %s\n", entry.name.c_str(), UpdaterSays(why).c_str());
      ++left;
    }
  }
  if (left > 0) {
    std::fprintf(stderr, "nuvra_pack: %s: %d file(s) the updater would leave\n", folder_arg.c_str(),
                 left);
  }
  // The packages, each as the updater checks it with the key set: it tries
  // them from the greatest name down, so any of them may be the one installed.
  const std::vector<fs::path> packages = FolderPackages(folder);
  int refused = 0;
  for (const fs::path& package : packages) {
    if (CheckPackage((fs::path(folder_arg) / package.filename()).string(), key_text) != 0) {
      ++refused;
    }
  }
  if (refused > 0) {
    std::fprintf(stderr, "nuvra_pack: %s: %d package(s) the updater would refuse\n",
                 folder_arg.c_str(), refused);
  }
  if (left > 0 || refused > 0 || keys > 0) return 1;
  if (StopsOnWarnings(strict, "check", "the check fails")) return 1;
  std::printf("%s: every file signed, %zu package(s) verified\n", folder_arg.c_str(),
              packages.size());
  return 0;
}

// check PACKAGE: opens the package as the updater does, with the public key
// `key_text` when it is not empty, and reviews its update list.
int CheckPackage(const std::string& package, const std::string& key_text) {
  std::error_code error;
  const auto password = PackagePasswordOrComplain(package);
  if (!password) return 1;
  const std::string path = fs::absolute(package, error).lexically_normal().string();
  if (!fs::is_regular_file(path, error)) {
    std::fprintf(stderr, "nuvra_pack: %s: no such file\n", package.c_str());
    return 1;
  }

  // Extracted exactly as the updater extracts it: every entry read in full
  // and verified (CRC, AES authentication, safe names).
  const std::string scratch = MakeScratchFolder();
  if (scratch.empty()) {
    std::fprintf(stderr, "nuvra_pack: no temporary folder\n");
    return 1;
  }
  extraction::ArchiveExtractor extractor;
  extractor.OptionFlag(true);
  extractor.SetPassword(*password);
  // With a key, as the updater checks it with the key set: the manifest
  // first, then only the files it lists, then their SHA-256.
  auto refused = [&](const std::string& reason) {
    std::fprintf(stderr, "nuvra_pack: %s would not install: %s\n", package.c_str(),
                 UpdaterSays("pacchetto rifiutato, " + reason).c_str());
    RemoveTree(scratch);
    return 1;
  };
  std::vector<ManifestEntry> entries;  // of the verified manifest
  if (!key_text.empty()) {
    std::string problem, signed_name;
    const auto listed =
        SignedPackageFiles(extractor, path, key_text, &problem, &signed_name, &entries);
    if (!listed) return refused(problem);
    const std::string own_name = module2::Trim(fs::path(path).filename().string());
    if (!signed_name.empty() && !module2::SameText(signed_name, own_name)) {
      return refused("pacchetto firmato con un altro nome: \"" + signed_name + "\"");
    }
    // Format 1 binds the package to no name: a machine that installed a
    // signed package refuses it, and where none was it could come in under
    // any name.
    if (signed_name.empty()) {
      return refused(
          "pacchetto firmato nel formato 1, che non lo lega ad alcun nome: va firmato di nuovo "
          "(nuvra_pack build --sign)");
    }
    extractor.SetListedFiles(listed);
  }
  if (!extractor.Extract(path, "*", scratch, "-o")) {
    if (extractor.last_error().unlisted) return refused(extractor.last_error().reason);
    const auto& failure = extractor.last_error();
    std::fprintf(stderr, "nuvra_pack: %s would not install: %s%s%s\n", package.c_str(),
                 UpdaterSays(failure.reason).c_str(), failure.write_failure ? " at " : "",
                 failure.write_failure ? failure.path.c_str() : "");
    RemoveTree(scratch);
    return 1;
  }
  if (!key_text.empty()) {
    const std::string problem = CheckPackageFolder(scratch, entries);
    if (!problem.empty()) return refused(problem);
    std::printf("%s: signature verified\n", package.c_str());
  } else if (platform::FileExists(scratch + "/" + product::kManifestName)) {
    std::printf("%s: signed; not verified (give --key %s to check it)\n", package.c_str(),
                product::kPublicKeyName);
  } else {
    std::printf("%s: unsigned\n", package.c_str());
  }
  const std::string list = scratch + "/" + product::kUpdateListName;
  if (!platform::FileExists(list)) {
    std::fprintf(stderr, "nuvra_pack: %s would not install: no %s at the top of the package\n",
                 package.c_str(), product::kUpdateListName);
    RemoveTree(scratch);
    return 1;
  }
  std::size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(scratch, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file()) ++files;
  }
  std::printf("%s: %zu files verified\n", package.c_str(), files);
  const int warnings = ReviewUpdateList(platform::NativePath(list), scratch, *password, true);
  RemoveTree(scratch);
  if (warnings < 0) {
    std::fprintf(stderr, "nuvra_pack: %s would not install: %s cannot be read\n", package.c_str(),
                 product::kUpdateListName);
    return 1;
  }
  std::printf("%s would install%s\n", package.c_str(),
              warnings > 0 ? "; some list lines would be skipped or fail (see the warnings)" : "");
  return 0;
}

}  // namespace

int PackCheck(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::string key_path;
  bool strict = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--key" && i + 1 < args.size()) {
      key_path = args[++i];
    } else if (args[i] == "--strict") {
      strict = true;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      TellUnknownOption("check", args[i]);
      return 2;
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 1) {
    std::fprintf(stderr, "usage: nuvra_pack check PACKAGE|FOLDER [--key %s] [--strict]\n",
                 product::kPublicKeyName);
    return 2;
  }
  const std::string& package = positional[0];
  // The public key, as a machine's setting holds it: one line of 64
  // hexadecimal digits.
  std::string key_text;
  if (!key_path.empty()) {
    std::string key_file, unread;
    if (ReadSmallFile(key_path, 4096, &key_file, &unread))
      key_text = key_file.substr(0, key_file.find('\n'));
    if (key_text.empty() || !ParsePublicKey(key_text)) {
      std::error_code error;
      if (IsKeyText(key_path) && !fs::exists(key_path, error)) {
        std::fprintf(stderr,
                     "nuvra_pack: the key was given as text; give the public key FILE instead "
                     "(%s, written by nuvra_pack keygen DIR)\n",
                     product::kPublicKeyName);
      } else {
        std::fprintf(stderr,
                     "nuvra_pack: %s: not a public key (one line of 64 hexadecimal digits); give "
                     "the %s that nuvra_pack keygen wrote\n",
                     key_path.c_str(), product::kPublicKeyName);
      }
      return 2;
    }
  }
  std::error_code error;
  if (!fs::exists(package, error)) {
    std::fprintf(stderr,
                 "nuvra_pack: %s: no such file or folder; give a package (.nvup) or a deployment "
                 "folder\n",
                 package.c_str());
    return 1;
  }
  // A deployment folder: its own signed manifest.
  if (fs::is_directory(package, error)) return CheckFolder(package, key_text, strict);
  const int code = CheckPackage(package, key_text);
  if (code == 0 && StopsOnWarnings(strict, "check", "the check fails")) return 1;
  return code;
}
