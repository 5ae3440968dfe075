// The files of a deployment folder that its signed manifest covers, which
// nuvra_pack sign lists and check FOLDER reads back.
#pragma once

#include <filesystem>
#include <vector>

#include "formats/signing/package_signature.h"
#include "tools/secret_key.h"

// The manifest's entries, with their sizes and SHA-256, for the files of
// `folder` that the updater takes as they are: all normal files at its top
// level but the program itself, the packages (signed on their own) and the
// manifest; hidden names are left out, as the updater leaves them, and so
// are the files that `guard`, when given, leaves out. False, with the reason
// on stderr, when one cannot be listed.
bool FolderEntries(const std::filesystem::path& folder, std::vector<ManifestEntry>* entries,
                   const SecretKeyGuard* guard = nullptr);
// The update packages of a deployment folder, as the updater finds them
// beside itself: the normal files at its top level with the extension
// "nvup", hidden names left out; in name order.
std::vector<std::filesystem::path> FolderPackages(const std::filesystem::path& folder);
