// Signed packages. A signed package carries, at its top level, the manifest
// "nuvrafirma.txt": a text of lines ending in LF,
//
//   nuvra-manifest 1
//   SHA256 SIZE NAME          one line per other file of the package
//   ed25519 SIGNATURE
//
// SHA256 is the file's SHA-256 in 64 lower-case hexadecimal digits, SIZE its
// length in bytes (decimal, no leading zeros), NAME its path in the package
// with "/" between components. Lines are sorted by NAME, byte by byte.
// SIGNATURE is the detached Ed25519 signature, in 128 lower-case hexadecimal
// digits, of every byte before the "ed25519" line. Folders are not listed:
// they carry no content. A public key is written as 64 hexadecimal digits.
//
// With a public key set, the installer verifies the extracted package against
// its manifest before anything of it is used.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/product_files.h"
#include "extraction/archive.h"
#include "platform/filesystem.h"
#include "platform/signature.h"
#include "platform/status.h"

inline constexpr const char* kManifestName = product::kManifestName;
inline constexpr const char* kManifestHeader = "nuvra-manifest 1";
// Format 2 names the package it was signed for, on its second line:
// "package NAME", NAME the package's file name.
inline constexpr const char* kNamedManifestHeader = "nuvra-manifest 2";
inline constexpr const char* kPackageLinePrefix = "package ";
// The program folder's own manifest, beside the program: format 2 whose
// second line is "folder", listing the loose files and the shortcut list by
// their names in the folder (no "/"). It covers neither the program nor the
// packages, which are checked on their own. Its third line,
// "signed YYYY-MM-DDTHH:MM:SSZ", is the time it was signed (UTC), which
// orders deployments; manifests signed before it was written have none.
inline constexpr const char* kFolderManifestName = product::kFolderManifestName;
inline constexpr const char* kFolderLine = "folder";
inline constexpr const char* kSignedAtPrefix = "signed ";
// The state value (platform/settings.h) that remembers the greatest name of
// a signed package installed.
inline constexpr const char* kSignedPackageState = "pacchettofirmato";
inline constexpr const char* kSignaturePrefix = "ed25519 ";
// The setting (application Nuvra, section Settings) that holds the vendor's
// public key; absent or blank, packages are not verified.
inline constexpr const char* kPublicKeyKey = "chiavepubblica";

// Bounds that keep a hostile manifest small to read.
inline constexpr std::size_t kMaxManifestBytes = 8u << 20;
inline constexpr std::size_t kMaxEntryNameBytes = 1024;
inline constexpr int kMaxFolderDepth = 64;

struct ManifestEntry {
  std::string name;  // "/"-separated
  std::uint64_t size = 0;
  platform::Sha256Digest sha256{};
};

// Size and SHA-256 of a file; false when it cannot be read.
bool HashFile(const std::string& path, std::uint64_t* size, platform::Sha256Digest* digest);
std::string HexText(const unsigned char* data, std::size_t size);
// Decodes exactly `size` bytes from 2*size hexadecimal digits (either case).
bool FromHex(const std::string& text, unsigned char* out, std::size_t size);

// The public key held by a setting's text (spaces around it ignored).
std::optional<platform::PublicKey> ParsePublicKey(const std::string& text);

// Why a name cannot be a manifest entry, or empty text when it can: names
// must be relative, "/"-separated, without empty, "." or ".." components,
// backslashes or control characters, and not the manifest itself.
std::string ManifestNameProblem(const std::string& name);

// The bytes that the signature covers, for `entries` in any order: format 2
// naming `package` when it is given, format 1 otherwise.
std::string ManifestBody(std::vector<ManifestEntry> entries, const std::string& package = "");
// The whole manifest: the body and its signature line.
std::string ManifestText(const std::string& body, const platform::Signature& signature);

// The entries of a manifest whose signature verifies with `key`, or, in
// `problem`, why it is refused (in Italian).
// `package`, when given, gets the package name a format 2 manifest names,
// and empty text for format 1.
std::optional<std::vector<ManifestEntry>> ReadSignedManifest(const std::string& text,
                                                             const platform::PublicKey& key,
                                                             std::string* problem,
                                                             std::string* package = nullptr);

// The time of signing as a folder manifest writes it: UTC, to the second,
// "2026-12-17T14:42:38Z", for `unix_seconds` since 1970 (none before).
// Texts of this form compare as the times they stand for.
std::string SigningTimeText(std::int64_t unix_seconds);
// Whether `text` is a time of signing written as SigningTimeText writes it.
bool IsSigningTime(const std::string& text);

// The body of a folder manifest listing `entries`, signed at `signed_at`
// (SigningTimeText); empty text leaves the line out, as manifests signed
// before it was written.
std::string FolderManifestBody(std::vector<ManifestEntry> entries,
                               const std::string& signed_at = "");
// The entries of a folder manifest whose signature verifies with `key`, or
// why it is refused. A package's manifest is no folder manifest, nor the
// reverse. `signed_at`, when given, gets its time of signing, or empty text
// when it has none.
std::optional<std::vector<ManifestEntry>> ReadSignedFolderManifest(
    const std::string& text, const platform::PublicKey& key, std::string* problem,
    std::string* signed_at = nullptr);

// What each file a manifest lists must hold, by SignedFileKey of its name.
using SignedFiles = std::map<std::string, platform::ExpectedContent>;
SignedFiles SignedFilesOf(const std::vector<ManifestEntry>& entries);
// The key of a file inside a package or a folder, whether it is named as a
// list line names it ("sub\a.txt") or as a manifest does ("sub/a.txt"): its
// windows_names::WindowsNameKey. Names that Windows opens as one file have
// one key. Empty text for a name that Windows refuses within a folder
// (windows_names::SplitWindowsName: one that leaves its folder, a component
// of dots and spaces only, a device name, ...) or that names nothing.
std::string SignedFileKey(const std::string& name);

// The signed folder manifest of `folder` (a platform path), verified with
// `key_text`, the setting's value; nothing, and why in `problem` (in
// Italian), when there is none or it does not verify. `signed_at`, when
// given, gets its time of signing (empty text when it has none).
std::optional<SignedFiles> ReadFolderManifest(const std::string& folder,
                                              const std::string& key_text, std::string* problem,
                                              std::string* signed_at = nullptr);

// The whole of a small file that must hold `expected`, read once: what is
// used is what was checked. Nothing, and why in `problem`, otherwise.
std::optional<std::string> ReadExpectedFile(const std::string& path,
                                            const platform::ExpectedContent& expected,
                                            std::string* problem);

// The files a signed package may hold, the manifest included: its manifest,
// read straight from the archive `package` through `extractor` (whose
// password is the package's), verified with `key_text`, the setting's value.
// Nothing, and why in `problem` (in Italian), when it is unsigned, signed
// with another key, altered or unreadable.
// `signed_name` gets the name a format 2 manifest binds the package to, and
// empty text for format 1; `entries`, when given, what the manifest lists.
std::optional<std::vector<extraction::ArchiveExtractor::ListedFile>> SignedPackageFiles(
    extraction::ArchiveExtractor& extractor, const std::string& package,
    const std::string& key_text, std::string* problem, std::string* signed_name = nullptr,
    std::vector<ManifestEntry>* entries = nullptr);

// Checks the extracted package in `folder` (a platform path) against the
// entries of its manifest, verified already (SignedPackageFiles). Returns
// empty text when every file is listed with its size and SHA-256 and every
// listed file is there, otherwise why not, in Italian.
std::string CheckPackageFolder(const std::string& folder,
                               const std::vector<ManifestEntry>& entries);

// The same for a package whose manifest is read from `folder` and verified
// there with `key_text`, the setting's value.
std::string VerifyPackageFolder(const std::string& folder, const std::string& key_text);
