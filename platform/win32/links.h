// Links on the Windows API: symbolic links, junctions and the other reparse
// points that stand for another name, read and made again as what they are,
// never followed.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <string>
#include <vector>

#include "platform/status.h"

namespace platform::win32 {

// The reparse point of a name, as the file system holds it: the whole
// reparse data (tag, length, the tag's own data), and whether the name is a
// folder's.
struct LinkData {
  std::vector<unsigned char> reparse;
  bool folder = false;
  DWORD tag() const;
};

// True for the tag of a link, which stands for another name (a symbolic
// link, a junction, a mount point): what the name holds lies elsewhere. The
// other tags mark files whose data is their own, only stored otherwise
// (compressed, deduplicated, a cloud placeholder).
bool IsLinkTag(DWORD tag);

// The reparse tag of the name `path` as its folder's listing tells it,
// without opening it (a file system filter may refuse to hand out the
// reparse data of a file it stores elsewhere, such as a cloud placeholder);
// 0 when the listing tells none (Wine's does not).
DWORD ListedReparseTag(const std::wstring& path);

// Whether the name `path`, whose attributes are `attributes`, may be a
// link: it holds a reparse point, and its folder's listing does not name a
// tag whose data is the file's own.
bool MayBeLink(const std::wstring& path, DWORD attributes);

// The reason a link to a folder gives when a file is to be written in its
// place: it stays as it is.
inline constexpr const char* kFolderLink = "è un collegamento a una cartella, che resta com'è";

// The reason a link to a file gives when it cannot be kept as a link: it is
// then not replaced either.
inline constexpr const char* kLinkNotKept = "collegamento che non si può conservare come tale";

// Reads the reparse point of the name `path` itself (never of what it
// points to). A name without one fails (ERROR_NOT_A_REPARSE_POINT).
Status ReadLink(const std::wstring& path, LinkData* link);

// Makes a new name `path` (nothing may be there) holding `link`: an empty
// file or folder given the same reparse point. Where that needs a right the
// user lacks (a symbolic link, without the right to make them), a symbolic
// link is made by CreateSymbolicLinkW, as developer mode allows, and taken
// only when it reads back as the same link. On failure nothing is left at
// `path`.
Status MakeLink(const std::wstring& path, const LinkData& link);

// Whether two links stand for the same name: the same tag, flags and target,
// whatever their display names.
bool SameLink(const LinkData& a, const LinkData& b);

}  // namespace platform::win32
