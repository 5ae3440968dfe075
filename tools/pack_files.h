// Files on the vendor's machine that several nuvra_pack commands handle: a
// scratch folder to extract into, a file written beside its target and
// renamed into place, and a file's size and SHA-256 for a manifest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/signature.h"

// A new empty folder under the temporary folder, or empty text. The caller
// removes it with RemoveTree.
std::string MakeScratchFolder();
void RemoveTree(const std::string& folder);

// Writes `text` under a temporary name beside `target` (given in `temp`),
// for the caller to rename into place; false, with the reason on stderr and
// nothing left, when it cannot be written.
bool WriteBeside(const std::filesystem::path& target, const std::string& text,
                 std::filesystem::path* temp);

// Size and SHA-256 of the file at the host path `path` (HashFile); false,
// with the reason on stderr, when it cannot be read.
bool HashHostFile(const std::string& path, std::uint64_t* size, platform::Sha256Digest* digest);

// Whether a file or folder name (one component) is a hidden file or an
// editor's or a file manager's leftover, which a release folder gathers
// without meaning to ship it: a name starting with "." (".DS_Store",
// ".#notes.txt", ".x.swp"), ending with "~", enclosed in "#" ("#notes#"),
// ending with ".swp" or ".swo", or "Thumbs.db", "ehthumbs.db", "desktop.ini"
// or "__MACOSX" in any case.
bool IsHiddenOrLeftover(const std::string& name);
