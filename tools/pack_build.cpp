// nuvra_pack build FOLDER PACKAGE [--zipcrypto] [--sign KEY]
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/module2.h"
#include "common/product_files.h"
#include "common/windows_names.h"
#include "extraction/archive.h"
#include "formats/signing/package_signature.h"
#include "platform/filesystem.h"
#include "tools/pack_commands.h"
#include "tools/pack_files.h"
#include "tools/pack_warnings.h"
#include "tools/package_password.h"
#include "tools/secret_key.h"
#include "tools/update_list_review.h"
#include "tools/updater_reasons.h"

namespace fs = std::filesystem;

namespace {

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// One file or folder of the tree being packed, by its entry name.
struct Item {
  std::string name;  // relative, "/"-separated; folders end in "/"
  fs::path path;
  mode_t mode = 0;
};

// Every file and folder under `root`, in name order, but the files `guard`
// leaves out and, unless `include_hidden`, hidden files and leftovers (their
// names, folders ending in "/", go to `left_out`). Symbolic links are packed
// as what they point to. Returns false (with the reason on stderr) for
// anything that cannot go into a package.
bool CollectTree(const fs::path& root, const SecretKeyGuard& guard, bool include_hidden,
                 std::vector<Item>* items, std::vector<std::string>* left_out) {
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    const std::string name = fs::relative(path, root, error).generic_string();
    if (error) break;
    if (!include_hidden && IsHiddenOrLeftover(path.filename().string())) {
      const bool folder = it->is_directory(error) && !error;
      error.clear();
      if (folder) it.disable_recursion_pending();
      left_out->push_back(folder ? name + "/" : name);
      continue;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      std::fprintf(stderr, "nuvra_pack: %s: cannot be read (a broken link?)\n", path.c_str());
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      items->push_back({name + "/", path, st.st_mode});
    } else if (S_ISREG(st.st_mode)) {
      if (!guard.LeavesOut(path.string(), path.string()))
        items->push_back({name, path, st.st_mode});
    } else {
      std::fprintf(stderr, "nuvra_pack: %s: not a file or a folder\n", path.c_str());
      return false;
    }
  }
  if (error) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", root.c_str(), error.message().c_str());
    return false;
  }
  std::sort(items->begin(), items->end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });
  return true;
}

// Writes `items`, and the signed manifest when there is one, as a zip archive
// at `target` (which must not exist yet).
bool WriteArchive(const std::string& target, const std::vector<Item>& items,
                  zip_uint16_t encryption, const std::string& password,
                  const std::string& manifest) {
  int code = 0;
  std::unique_ptr<zip_t, ZipDiscard> zip(zip_open(target.c_str(), ZIP_CREATE | ZIP_EXCL, &code));
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", target.c_str(), zip_error_strerror(&error));
    zip_error_fini(&error);
    return false;
  }
  auto fail = [&](const Item& item) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", item.path.c_str(), zip_strerror(zip.get()));
    return false;
  };
  for (const Item& item : items) {
    zip_int64_t index;
    if (item.name.back() == '/') {
      index = zip_dir_add(zip.get(), item.name.c_str(), ZIP_FL_ENC_GUESS);
      if (index < 0) return fail(item);
    } else {
      zip_source_t* source = zip_source_file(zip.get(), item.path.c_str(), 0, -1);
      if (!source) return fail(item);
      index = zip_file_add(zip.get(), item.name.c_str(), source, ZIP_FL_ENC_GUESS);
      if (index < 0) {
        zip_source_free(source);
        return fail(item);
      }
      if (zip_file_set_encryption(zip.get(), static_cast<zip_uint64_t>(index), encryption,
                                  password.c_str()) != 0) {
        return fail(item);
      }
    }
    const zip_uint32_t attributes = static_cast<zip_uint32_t>(item.mode & 0xFFFF) << 16;
    if (zip_file_set_external_attributes(zip.get(), static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, attributes) != 0) {
      return fail(item);
    }
  }
  if (!manifest.empty()) {
    const Item item{product::kManifestName, product::kManifestName, 0100644};
    zip_source_t* source = zip_source_buffer(zip.get(), manifest.data(), manifest.size(), 0);
    if (!source) return fail(item);
    const zip_int64_t index =
        zip_file_add(zip.get(), product::kManifestName, source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return fail(item);
    }
    if (zip_file_set_encryption(zip.get(), static_cast<zip_uint64_t>(index), encryption,
                                password.c_str()) != 0 ||
        zip_file_set_external_attributes(zip.get(), static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, item.mode << 16) != 0) {
      return fail(item);
    }
  }
  // The files are read now.
  if (zip_close(zip.get()) != 0) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", target.c_str(), zip_strerror(zip.get()));
    return false;
  }
  zip.release();
  return true;
}

// The signed manifest of the files among `items`, or empty text (with the
// reason on stderr) when one of them cannot be listed in it.
// The manifest names `package`, the package's file name: a signed package
// renamed is refused.
std::string SignedManifest(const std::vector<Item>& items, const SecretKey& key,
                           const std::string& package) {
  std::vector<ManifestEntry> entries;
  for (const Item& item : items) {
    if (item.name.back() == '/') continue;
    if (module2::SameText(item.name, product::kManifestName)) {
      std::fprintf(stderr,
                   "nuvra_pack: %s: a signed package keeps this name for its manifest; rename "
                   "the file\n",
                   item.path.c_str());
      return std::string();
    }
    const std::string problem = ManifestNameProblem(item.name);
    if (!problem.empty()) {
      std::fprintf(stderr, "nuvra_pack: %s: cannot be signed: %s\n", item.path.c_str(),
                   UpdaterSays(problem).c_str());
      return std::string();
    }
    ManifestEntry entry{item.name, 0, {}};
    if (!HashHostFile(item.path.string(), &entry.size, &entry.sha256)) return std::string();
    entries.push_back(std::move(entry));
  }
  const std::string body = ManifestBody(std::move(entries), package);
  return ManifestText(body, key.Sign(body));
}

bool IsInside(const fs::path& path, const fs::path& folder) {
  const auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

namespace {

struct BuildOptions {
  std::string folder_arg, package_arg;
  bool zipcrypto = false;
  bool strict = false;
  bool include_hidden = false;
  std::string key_path;
};

// The command line of "build"; false, after saying why, when it is wrong.
bool ParseBuildArgs(const std::vector<std::string>& args, BuildOptions* options) {
  std::size_t positional = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--zipcrypto") {
      options->zipcrypto = true;
    } else if (arg == "--strict") {
      options->strict = true;
    } else if (arg == "--include-hidden") {
      options->include_hidden = true;
    } else if (arg == "--sign") {
      if (i + 1 == args.size()) {
        std::fprintf(stderr, "nuvra_pack build: --sign needs the secret key file (DIR/%s)\n",
                     product::kSecretKeyName);
        return false;
      }
      options->key_path = args[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      TellUnknownOption("build", arg);
      return false;
    } else {
      // The folder, then the package.
      if (positional == 0) options->folder_arg = arg;
      if (positional == 1) options->package_arg = arg;
      ++positional;
    }
  }
  if (positional != 2) {
    std::fputs(
        "usage: nuvra_pack build FOLDER PACKAGE [--zipcrypto] [--sign KEY] [--strict] "
        "[--include-hidden]\n",
        stderr);
    return false;
  }
  return true;
}

// Whether the release folder and the package's place can make a package
// the updater takes; false, after saying why, when not.
// `listed` gets the file each line of the update list names.
bool CheckBuildInputs(const BuildOptions& options, const fs::path& folder, const fs::path& package,
                      const std::string& password, std::vector<std::string>* listed) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    std::fprintf(stderr, "nuvra_pack: %s: no such folder; give the release folder that holds %s\n",
                 options.folder_arg.c_str(), product::kUpdateListName);
    return false;
  }
  // Looked for as the updater looks for it (names ignore case).
  const std::string list = folder.string() + "/" + product::kUpdateListName;
  if (!platform::FileExists(list)) {
    std::fprintf(stderr,
                 "nuvra_pack: %s: no %s at the top of the folder; write one (nuvra_pack list "
                 "FOLDER) and check it\n",
                 options.folder_arg.c_str(), product::kUpdateListName);
    return false;
  }
  if (!fs::is_directory(package.parent_path(), error)) {
    std::fprintf(stderr,
                 "nuvra_pack: %s: no such folder; make it, or write the package elsewhere\n",
                 package.parent_path().c_str());
    return false;
  }
  if (IsInside(package, folder)) {
    std::fprintf(stderr,
                 "nuvra_pack: %s: the package cannot be written inside %s; write it outside the "
                 "release folder\n",
                 options.package_arg.c_str(), options.folder_arg.c_str());
    return false;
  }
  int leaving = 0;
  ReviewUpdateList(platform::NativePath(list), folder.string(), password, false, &leaving, listed);
  if (leaving > 0) {
    std::fprintf(stderr,
                 "nuvra_pack: %s: %d line(s) of %s name a file outside the package (see the "
                 "warnings); the updater refuses them, so no package is built\n",
                 options.folder_arg.c_str(), leaving, product::kUpdateListName);
    return false;
  }
  return true;
}

// Extracts the written package `archive` the way the updater does and, when
// it is signed, verifies it as the updater verifies it: a file that changed
// while it was being packed shows here. False, after saying why, when the
// updater would not take it.
bool TryAsUpdater(const std::string& archive, const std::string& password,
                  const std::string& manifest, const SecretKey& key) {
  const std::string scratch = MakeScratchFolder();
  if (scratch.empty()) {
    std::fputs("nuvra_pack: no temporary folder\n", stderr);
    return false;
  }
  extraction::ArchiveExtractor extractor;
  extractor.OptionFlag(true);
  extractor.SetPassword(password);
  const bool extracted = extractor.Extract(archive, "*", scratch, "-o");
  std::string refused;
  if (extracted && !manifest.empty()) {
    const platform::PublicKey public_key = key.public_key();
    refused = VerifyPackageFolder(scratch, HexText(public_key.data(), public_key.size()));
  }
  RemoveTree(scratch);
  if (!refused.empty()) {
    std::fprintf(stderr, "nuvra_pack: the updater would refuse the signed package: %s\n",
                 UpdaterSays(refused).c_str());
    return false;
  }
  if (!extracted) {
    std::fprintf(stderr, "nuvra_pack: the updater could not extract the package: %s%s%s\n",
                 UpdaterSays(extractor.last_error().reason).c_str(),
                 extractor.last_error().write_failure ? " at " : "",
                 extractor.last_error().write_failure ? extractor.last_error().path.c_str() : "");
    return false;
  }
  return true;
}

// Says on stderr what the package leaves out of the folder and which files
// it carries that no line of the list (whose names are `listed`) names.
void TellContent(const std::vector<Item>& items, const std::vector<std::string>& listed,
                 const std::vector<std::string>& left_out) {
  for (const std::string& name : left_out) {
    std::fprintf(stderr, "left out: %s (a hidden file or a leftover; --include-hidden packs it)\n",
                 Shown(name).c_str());
  }
  // Names as Windows opens them: the list may write "\\" and another case.
  auto key = [](std::string name) {
    std::replace(name.begin(), name.end(), '/', '\\');
    return windows_names::WindowsNameKey(name);
  };
  std::set<std::string> named;
  for (const std::string& name : listed) named.insert(key(name));
  for (const Item& item : items) {
    if (item.name.back() == '/' || module2::SameText(item.name, product::kUpdateListName)) continue;
    if (named.count(key(item.name)) == 0) {
      std::fprintf(
          stderr,
          "not in the list: %s (packed; the updater copies it only when a list line names it)\n",
          Shown(item.name).c_str());
    }
  }
}

}  // namespace

int PackBuild(const std::vector<std::string>& args) {
  BuildOptions options;
  if (!ParseBuildArgs(args, &options)) return 2;
  std::error_code error;
  const fs::path folder = fs::absolute(options.folder_arg, error).lexically_normal();
  const fs::path package = fs::absolute(options.package_arg, error).lexically_normal();

  const auto password = PackagePasswordOrComplain(options.package_arg);
  if (!password) return 1;
  std::vector<std::string> listed;
  if (!CheckBuildInputs(options, folder, package, *password, &listed)) return 1;

  std::vector<Item> items;
  std::vector<std::string> left_out;
  if (!CollectTree(folder, SecretKeyGuard(), options.include_hidden, &items, &left_out)) return 1;
  TellContent(items, listed, left_out);

  SecretKey key;
  std::string manifest;
  if (!options.key_path.empty()) {
    if (!key.Load(options.key_path)) return 1;
    manifest = SignedManifest(items, key, module2::Trim(package.filename().string()));
    if (manifest.empty()) return 1;
  }
  if (StopsOnWarnings(options.strict, "build", "no package written")) return 1;

  // Written beside the package under a temporary name, tried the way the
  // updater extracts it, then renamed into place.
  // Appended piece by piece: GCC 12 warns (-Wrestrict) about the standard
  // library's own copy when a literal is prepended to a temporary string.
  std::string temp_name(1, '.');
  temp_name.append(package.filename().string()).append(".");
  temp_name.append(std::to_string(static_cast<long>(getpid()))).append(".tmp");
  const fs::path temp = package.parent_path() / temp_name;
  fs::remove(temp, error);
  const zip_uint16_t method = options.zipcrypto ? ZIP_EM_TRAD_PKWARE : ZIP_EM_AES_256;
  if (!WriteArchive(temp.string(), items, method, *password, manifest) ||
      !TryAsUpdater(temp.string(), *password, manifest, key)) {
    fs::remove(temp, error);
    return 1;
  }
  fs::rename(temp, package, error);
  if (error) {
    std::fprintf(stderr, "nuvra_pack: %s: %s\n", options.package_arg.c_str(),
                 error.message().c_str());
    fs::remove(temp, error);
    return 1;
  }
  const auto files = std::count_if(items.begin(), items.end(),
                                   [](const Item& item) { return item.name.back() != '/'; });
  std::printf("%s: %zd files, %zu folders, %s%s\n", options.package_arg.c_str(),
              static_cast<std::ptrdiff_t>(files), items.size() - static_cast<std::size_t>(files),
              options.zipcrypto ? "traditional PKWARE encryption" : "AES-256",
              manifest.empty() ? "" : ", signed");
  if (!manifest.empty()) {
    const platform::PublicKey public_key = key.public_key();
    std::printf("signed with the key %s\n", HexText(public_key.data(), public_key.size()).c_str());
  }
  return 0;
}
