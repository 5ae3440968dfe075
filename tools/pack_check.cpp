// nuvra_pack check PACKAGE, and the update list review that build shares.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "common/module2.h"
#include "platform/archive.h"
#include "platform/filesystem.h"
#include "run/package_name.h"
#include "run/package_signature.h"
#include "run/text_lines.h"
#include "run/update_list_line.h"
#include "tools/pack_commands.h"
#include "tools/pack_list.h"
#include "tools/pack_sign.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kListName = "nuvraagglist.txt";

std::string VersionText(const module2::VersionQuad& v) {
  return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Build) +
         "." + std::to_string(v.Revision);
}

// Where the line sends its file, as the list writes it.
std::string DestinationText(const UpdateListEntry& entry) {
  const std::string field = entry.destination_field();
  return module2::IsBlank(field) ? std::string("$DATI (the data folder)") : field;
}

class Review {
 public:
  Review(std::string content_folder, std::string password, bool describe)
      : content_(std::move(content_folder)), password_(std::move(password)), describe_(describe) {}

  int warnings() const { return warnings_; }
  int leaving() const { return leaving_; }

  void Warn(int line, const std::string& text) {
    ++warnings_;
    std::fflush(stdout);  // keeps the warnings next to the lines they are about
    std::fprintf(stderr, "warning: line %d: %s\n", line, text.c_str());
  }
  void Say(int line, const std::string& text) {
    if (describe_) std::printf("line %d: %s\n", line, text.c_str());
  }

  void Line(int number, const std::string& line) {
    if (line.find('\n') != std::string::npos) {
      Warn(number,
           "holds a line feed without a carriage return; the updater reads what follows it as "
           "part of this same line");
    }
    UpdateListEntry entry;
    switch (ClassifyUpdateLine(line, &entry)) {
      case UpdateLineClass::kBlank:
        Say(number, "blank, skipped");
        return;
      case UpdateLineClass::kComment:
        Say(number, "comment, skipped");
        return;
      case UpdateLineClass::kEntry:
        break;
    }
    const std::string& name = entry.name();
    const std::string quoted = "\"" + name + "\"";
    const std::string destination = DestinationText(entry);
    const bool present = !name.empty() && platform::FileExists(content_ + "/" + name);
    if (LeavesPackageFolder(name)) {
      ++leaving_;
      Warn(number, quoted + " names a file outside the package; the updater refuses the line");
    } else if (!present) {
      Warn(number, quoted + " is not in the package; the updater cannot copy it");
    }

    switch (entry.kind()) {
      case UpdateEntryKind::kPlain:
        Say(number, "copy " + quoted + " to " + destination);
        return;
      case UpdateEntryKind::kExecutable: {
        const auto version_field = entry.version();
        const module2::VersionQuad listed = module2::ParseVersion(version_field.value_or(""));
        if (listed.Major < 0) {
          Warn(number, "executable " + quoted +
                           (version_field
                                ? " has the version \"" + *version_field + "\", which is not valid"
                                : " has no version (field 2)") +
                           "; the updater never installs it");
          Say(number, "executable " + quoted + ": never installed (no valid version)");
          return;
        }
        if (present && !LeavesPackageFolder(name))
          OwnVersion(number, quoted, *version_field, listed);
        Say(number, "executable " + quoted + ", version " + VersionText(listed) + ": copied to " +
                        destination + " when the copy there is older or has no version");
        return;
      }
      case UpdateEntryKind::kNestedArchive:
        NestedArchive(number, entry, quoted, destination, present);
        return;
    }
  }

 private:
  // The updater compares the list's version with the installed copy's own
  // ProductVersion: a list that disagrees with the file replaces it on every
  // run, or never.
  void OwnVersion(int number, const std::string& quoted, const std::string& listed_text,
                  const module2::VersionQuad& listed) {
    const std::string name = quoted.substr(1, quoted.size() - 2);
    const std::string own_text = module2::FileVersionText(content_ + "/" + name);
    const module2::VersionQuad own = module2::ParseVersion(own_text);
    if (own.Major >= 0 && module2::CompareVersions(own, listed) == 0) return;
    Warn(number, "executable " + quoted + ": the list gives the version \"" + listed_text + "\" (" +
                     VersionText(listed) + "), the file's own ProductVersion is \"" + own_text +
                     "\" (" + (own.Major < 0 ? std::string("none") : VersionText(own)) +
                     "); once installed, the updater " +
                     (own.Major < 0 || module2::CompareVersions(own, listed) == 2
                          ? "replaces it on every run"
                          : "never replaces it with this version"));
  }

  void NestedArchive(int number, const UpdateListEntry& entry, const std::string& quoted,
                     const std::string& destination, bool present) {
    const auto nested = ParseNestedArchiveName(entry.name());
    if (!nested) {
      Warn(number, "nested archive " + quoted +
                       " has no release number in its name (BASE_xxRELEASE.zip); the updater "
                       "skips it");
      Say(number, "nested archive " + quoted + ": skipped (no release number)");
      return;
    }
    if (nested->release <= 0) {
      Warn(number, "nested archive " + quoted + " has the release " +
                       std::to_string(nested->release) +
                       ", never greater than the installed one (0 without a release file); the "
                       "updater never installs it");
    }
    if (present) {
      // The updater extracts nested archives with the package's password.
      const std::string scratch = MakeScratchFolder();
      platform::ArchiveExtractor extractor;
      extractor.OptionFlag(true);
      extractor.SetPassword(password_);
      if (!scratch.empty() &&
          !extractor.Extract(content_ + "/" + entry.name(), "*", scratch, "-o")) {
        Warn(number, "nested archive " + quoted +
                         " cannot be extracted with the package's password: " +
                         extractor.last_error().reason);
      }
      RemoveTree(scratch);
    }
    Say(number, "nested archive " + quoted + ": base \"" + nested->base + "\", release " +
                    std::to_string(nested->release) + ": extracted to " + destination +
                    " when $DATI\\" + nested->base +
                    ".txt records a lower release, then setup.exe in the data folder is run");
  }

  std::string content_;
  std::string password_;
  bool describe_;
  int warnings_ = 0;
  int leaving_ = 0;
};

}  // namespace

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

int ReviewUpdateList(const std::string& list_path, const std::string& content_folder,
                     const std::string& password, bool describe, int* leaving) {
  std::ifstream raw(list_path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  if (!raw.eof() && raw.fail()) return -1;
  Review review(content_folder, password, describe);
  if (bytes.find('\n') != std::string::npos && bytes.find('\r') == std::string::npos) {
    std::fprintf(stderr,
                 "warning: %s: every line ends in LF without CR; the updater ends lines only at "
                 "CR or CR LF, so it reads the WHOLE LIST AS ONE SINGLE LINE\n",
                 kListName);
  }

  TextLines lines;
  if (!lines.Open(list_path)) return -1;
  std::string line;
  int number = 0;
  while (lines.ReadLine(&line)) review.Line(++number, line);
  if (!lines.status()) return -1;
  if (leaving) *leaving = review.leaving();
  return review.warnings();
}

int PackCheck(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::string key_path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--key" && i + 1 < args.size()) {
      key_path = args[++i];
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 1) {
    std::fputs("usage: nuvra_pack check PACKAGE|FOLDER [--key nuvra.pub]\n", stderr);
    return 2;
  }
  const std::string& package = positional[0];
  // The public key, as a machine's setting holds it: one line of 64
  // hexadecimal digits.
  std::string key_text;
  if (!key_path.empty()) {
    std::ifstream key_file(key_path, std::ios::binary);
    if (!key_file || !std::getline(key_file, key_text) || !ParsePublicKey(key_text)) {
      std::fprintf(stderr, "nuvra_pack: %s: not a public key (one line of 64 hexadecimal digits)\n",
                   key_path.c_str());
      return 2;
    }
  }
  std::error_code error;
  // A deployment folder: its own signed manifest.
  if (fs::is_directory(package, error)) return CheckFolder(package, key_text);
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
  platform::ArchiveExtractor extractor;
  extractor.OptionFlag(true);
  extractor.SetPassword(*password);
  // With a key, as the updater checks it with the key set: the manifest
  // first, then only the files it lists, then their SHA-256.
  auto refused = [&](const std::string& reason) {
    std::fprintf(stderr, "nuvra_pack: %s would not install: pacchetto rifiutato, %s\n",
                 package.c_str(), reason.c_str());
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
    extractor.SetListedFiles(listed);
  }
  if (!extractor.Extract(path, "*", scratch, "-o")) {
    if (extractor.last_error().unlisted) return refused(extractor.last_error().reason);
    const auto& failure = extractor.last_error();
    std::fprintf(stderr, "nuvra_pack: %s would not install: %s%s%s\n", package.c_str(),
                 failure.reason.c_str(), failure.write_failure ? " at " : "",
                 failure.write_failure ? failure.path.c_str() : "");
    RemoveTree(scratch);
    return 1;
  }
  if (!key_text.empty()) {
    const std::string problem = CheckPackageFolder(scratch, entries);
    if (!problem.empty()) return refused(problem);
    std::printf("%s: signature verified\n", package.c_str());
  } else if (platform::FileExists(scratch + "/" + kManifestName)) {
    std::printf("%s: signed; not verified (give --key nuvra.pub to check it)\n", package.c_str());
  } else {
    std::printf("%s: unsigned\n", package.c_str());
  }
  const std::string list = scratch + "/" + kListName;
  if (!platform::FileExists(list)) {
    std::fprintf(stderr, "nuvra_pack: %s would not install: no %s at the top of the package\n",
                 package.c_str(), kListName);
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
                 kListName);
    return 1;
  }
  std::printf("%s would install%s\n", package.c_str(),
              warnings > 0 ? "; some list lines would be skipped or fail (see the warnings)" : "");
  return 0;
}
