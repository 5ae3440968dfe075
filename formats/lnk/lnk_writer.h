// Shell link (".lnk") files built byte by byte, so that any host can write a
// shortcut that Windows opens. The file holds the header, the link
// information (the target as a local or a network path, in ANSI and in
// Unicode) and the working folder and icon path as Unicode strings; it has no
// item-ID list, so the shell resolves the target from its path.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace formats {

// What the target is, as far as the writer knows: it decides the file
// attributes recorded in the shortcut.
enum class LinkTargetKind { kUnknown, kFile, kFolder };

struct LnkFields {
  // Absolute Windows path, UTF-8: "C:\dir\name", "C:\" or "\\server\share\name".
  std::string target_path;
  LinkTargetKind target_kind = LinkTargetKind::kUnknown;
  std::string working_directory;  // empty: none recorded
  std::string icon_path;          // empty: none recorded
  std::int32_t icon_index = 0;
  // The window the target opens in: 1 normal, 3 maximized, 7 minimized; any
  // other value is written as 1.
  int show_command = 1;
};

// The bytes of a shortcut file with these fields. Fails, leaving `bytes`
// untouched, when the target is not an absolute path, when a text is not
// valid UTF-8 or holds a NUL, or when a path is longer than the shell reads
// (259 UTF-16 units).
platform::Status BuildLnkFile(const LnkFields& fields, std::string* bytes);

// Splits an icon location "path,index" as the shell's shortcut object does:
// the text after the last comma is read as a decimal number (leading blanks
// and a sign allowed, reading stops at the first other character, no digits
// give 0) and everything before that comma is the path. Without a comma the
// whole text is the path and the index is 0.
void SplitIconLocation(const std::string& text, std::string* path, std::int32_t* index);

}  // namespace formats
