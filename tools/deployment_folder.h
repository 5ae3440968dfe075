// The files of a deployment folder that its signed manifest covers, which
// nuvra_pack sign lists and check FOLDER reads back.
#pragma once

#include <filesystem>
#include <vector>

#include "formats/signing/package_signature.h"

// The manifest's entries, with their sizes and SHA-256, for the files of
// `folder` that the updater takes as they are: all normal files at its top
// level but the program itself, the packages (signed on their own) and the
// manifest; hidden names are left out, as the updater leaves them. False,
// with the reason on stderr, when one cannot be listed.
bool FolderEntries(const std::filesystem::path& folder, std::vector<ManifestEntry>* entries);
