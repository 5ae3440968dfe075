// The signed-package manifest reader, the public-key setting's reader and the
// check of an extracted folder against its manifest. The first byte picks how
// the rest is used:
//   0  the whole manifest, as it stands (a forged signature must never pass),
//      and the key setting's text;
//   1  a manifest body, signed here with the fixed key pair, so that the
//      reader's lines are reached; it is read as a program folder's manifest
//      too, and the manifest alone is then checked as a package folder;
//   2  a package: lines "NAME=CONTENT", written into the scratch folder with
//      a manifest made and signed here, then checked as a package folder.
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/module2.h"
#include "common/windows_names.h"
#include "formats/signing/package_signature.h"
#include "platform/filesystem.h"
#include "platform/posix/paths.h"
#include "platform/signature.h"
#include "tests/fuzz/scratch.h"

namespace {

// The fixed key pair: the secret seed of RFC 8032's first Ed25519 test.
struct KeyPair {
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
  platform::PublicKey public_key;
};

const KeyPair& Keys() {
  static const KeyPair keys = [] {
    if (sodium_init() < 0) abort();
    KeyPair pair{};
    unsigned char seed[crypto_sign_SEEDBYTES];
    if (!FromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", seed,
                 sizeof seed))
      abort();
    crypto_sign_seed_keypair(pair.public_key.data(), pair.secret, seed);
    return pair;
  }();
  return keys;
}

std::string KeyText() { return HexText(Keys().public_key.data(), Keys().public_key.size()); }

std::string Signed(const std::string& body) {
  platform::Signature signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                       Keys().secret);
  return ManifestText(body, signature);
}

bool SameEntries(std::vector<ManifestEntry> a, std::vector<ManifestEntry> b) {
  const auto by_name = [](const ManifestEntry& x, const ManifestEntry& y) {
    return x.name < y.name;
  };
  std::sort(a.begin(), a.end(), by_name);
  std::sort(b.begin(), b.end(), by_name);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].size != b[i].size || a[i].sha256 != b[i].sha256)
      return false;
  }
  return true;
}

// Reads `text` and checks what holds of every manifest the reader accepts.
std::optional<std::vector<ManifestEntry>> ReadAndCheck(const std::string& text) {
  std::string problem;
  auto entries = ReadSignedManifest(text, Keys().public_key, &problem);
  if (!entries) {
    if (problem.empty()) __builtin_trap();  // a refusal always says why
    return entries;
  }
  if (!problem.empty()) __builtin_trap();
  std::set<std::string> keys;
  for (const auto& entry : *entries) {
    if (!ManifestNameProblem(entry.name).empty()) __builtin_trap();
    // Names that Windows would store as one file are refused.
    if (!keys.insert(module2::UpperCase(entry.name)).second) __builtin_trap();
  }
  // The text is the body, which the signature covers, then the signature's
  // line; the body is the header and one line per entry.
  const std::size_t signature_line =
      std::string(kSignaturePrefix).size() + 2 * platform::kSignatureSize + 1;
  const std::string body = text.substr(0, text.size() - signature_line);
  if (static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n')) != entries->size() + 1)
    __builtin_trap();
  // Written again it reads back the same; a body already in order is the
  // canonical form and is written byte for byte.
  const std::string again = ManifestBody(*entries);
  const bool ordered = std::is_sorted(
      entries->begin(), entries->end(),
      [](const ManifestEntry& x, const ManifestEntry& y) { return x.name < y.name; });
  if (ordered && again != body) __builtin_trap();
  std::string again_problem;
  const auto reread = ReadSignedManifest(Signed(again), Keys().public_key, &again_problem);
  if (!reread || !SameEntries(*reread, *entries)) __builtin_trap();
  // A manifest with one bit changed, in its body or its signature, is refused.
  std::string tampered = text;
  tampered[tampered.size() / 3] ^= 0x01;
  std::string tampered_problem;
  if (ReadSignedManifest(tampered, Keys().public_key, &tampered_problem)) __builtin_trap();
  return entries;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

// A fresh, empty package folder in the scratch world: its host path.
std::string PackageFolder() {
  const std::string host = fuzz::ScratchRoot() + "/pkg";
  const std::string folder = platform::posix::ToWindowsPath(host);
  if (platform::FolderExists(folder) && !platform::RemoveFolderTree(folder)) __builtin_trap();
  if (mkdir(host.c_str(), 0700) != 0) abort();
  return host;
}

void RawManifest(const std::string& text) {
  ReadAndCheck(text);
  // The same bytes as the key setting's text.
  if (const auto key = ParsePublicKey(text)) {
    const std::string hex = HexText(key->data(), key->size());
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.find(hex) == std::string::npos) __builtin_trap();
    if (ParsePublicKey(hex) != key) __builtin_trap();
  }
}

// True for a name that Windows holds within a folder
// (windows_names::SplitWindowsName): a manifest may list others, which no file
// can match.
bool HeldByWindows(const std::string& name) {
  std::vector<std::string> parts;
  bool folder = false;
  return windows_names::SplitWindowsName(name, windows_names::ParentSteps::kWithin, &parts,
                                         &folder) == windows_names::NameProblem::kNone;
}

// The same text as a program folder's manifest: never both a folder's and a
// package's, names without folders, each with a key of its own.
void AsFolderManifest(const std::string& text, bool package_read) {
  std::string problem;
  const auto entries = ReadSignedFolderManifest(text, Keys().public_key, &problem);
  if (!entries) {
    if (problem.empty()) __builtin_trap();
    return;
  }
  if (package_read) __builtin_trap();
  std::set<std::string> keys;
  for (const auto& entry : *entries) {
    if (!ManifestNameProblem(entry.name).empty()) __builtin_trap();
    if (entry.name.find('/') != std::string::npos) __builtin_trap();
    // A name Windows holds has a key, one it refuses has none.
    const std::string key = SignedFileKey(entry.name);
    if (key.empty() == HeldByWindows(entry.name) || key.find('/') != std::string::npos)
      __builtin_trap();
  }
  // Written again it reads back the same.
  const auto reread =
      ReadSignedFolderManifest(Signed(FolderManifestBody(*entries)), Keys().public_key, &problem);
  if (!reread || !SameEntries(*reread, *entries)) __builtin_trap();
}

void SignedBody(const std::string& body) {
  const std::string text = Signed(body);
  const auto entries = ReadAndCheck(text);
  AsFolderManifest(text, entries.has_value());
  // A list line names a listed file by the key of its name, "\" or "/".
  if (entries) {
    for (const auto& entry : *entries) {
      std::string backslashed = entry.name;
      std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
      if (SignedFileKey(entry.name).empty() == HeldByWindows(entry.name) ||
          SignedFileKey(entry.name) != SignedFileKey(backslashed))
        __builtin_trap();
    }
  }
  if (!entries) return;
  // A folder that holds only the manifest passes when it lists nothing.
  const std::string host = PackageFolder();
  if (!WriteFile(host + "/" + kManifestName, text)) abort();
  const std::string verdict = VerifyPackageFolder(platform::posix::ToWindowsPath(host), KeyText());
  if (verdict.empty() != entries->empty()) __builtin_trap();
}

// Names that both hosts store as given, so that the folder holds exactly the
// package described: Windows drops a component's trailing dots and spaces,
// and the Linux adapters resolve paths as it does.
bool PlainName(const std::string& name) {
  if (name.size() > 100 || !ManifestNameProblem(name).empty()) return false;
  for (std::size_t at = 0; at < name.size(); ++at) {
    const bool last = at + 1 == name.size() || name[at + 1] == '/';
    if (last && (name[at] == '.' || name[at] == ' ')) return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '/' || c == ' ';
  });
}

void Package(const std::string& description) {
  std::vector<std::pair<std::string, std::string>> files;
  std::set<std::string> keys;
  std::size_t from = 0;
  while (from < description.size() && files.size() < 8) {
    std::size_t end = description.find('\n', from);
    if (end == std::string::npos) end = description.size();
    const std::string line = description.substr(from, end - from);
    from = end + 1;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    if (!PlainName(name) || !keys.insert(module2::UpperCase(name)).second) continue;
    files.emplace_back(name, line.substr(equals + 1));
  }

  const std::string host = PackageFolder();
  std::vector<ManifestEntry> entries;
  for (const auto& [name, content] : files) {
    // Make the folders on the way; a name that clashes with another's
    // folder leaves nothing to check.
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      const std::string folder = host + "/" + name.substr(0, slash);
      struct stat st;
      if (stat(folder.c_str(), &st) == 0 ? !S_ISDIR(st.st_mode) : mkdir(folder.c_str(), 0700) != 0)
        return;
    }
    if (!WriteFile(host + "/" + name, content)) return;
    ManifestEntry entry;
    entry.name = name;
    entry.size = content.size();
    platform::Sha256 hash;
    hash.Update(content.data(), content.size());
    entry.sha256 = hash.Finish();
    entries.push_back(std::move(entry));
  }
  const std::string text = Signed(ManifestBody(entries));
  if (!WriteFile(host + "/" + kManifestName, text)) return;  // a folder of that name
  const auto read = ReadAndCheck(text);
  if (!read || !SameEntries(*read, entries)) __builtin_trap();

  const std::string folder = platform::posix::ToWindowsPath(host);
  if (!VerifyPackageFolder(folder, KeyText()).empty()) __builtin_trap();
  // Another key refuses it.
  std::string other = KeyText();
  other[0] = other[0] == '0' ? '1' : '0';
  if (VerifyPackageFolder(folder, other).empty()) __builtin_trap();
  // A file more than the manifest lists is refused ("~" is in no plain name).
  const std::string extra = host + "/extra~";
  if (!WriteFile(extra, "x")) abort();
  if (VerifyPackageFolder(folder, KeyText()).empty()) __builtin_trap();
  if (std::remove(extra.c_str()) != 0) abort();
  // A listed file changed by one byte is refused.
  if (!files.empty()) {
    std::string changed = files[0].second + "!";
    if (!WriteFile(host + "/" + files[0].first, changed)) abort();
    if (VerifyPackageFolder(folder, KeyText()).empty()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      RawManifest(rest);
      break;
    case 1:
      SignedBody(rest);
      break;
    default:
      Package(rest);
      break;
  }
  return 0;
}
