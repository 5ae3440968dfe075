// Well-known per-user folders.
#pragma once

#include <string>

namespace platform {

inline constexpr int kFolderDesktopDirectory = 16;  // CSIDL_DESKTOPDIRECTORY
inline constexpr int kFolderAppData = 26;           // CSIDL_APPDATA
inline constexpr int kFolderLocalAppData = 28;      // CSIDL_LOCAL_APPDATA

// The folder's path, created first when missing; false on failure.
bool SpecialFolderPath(int folder_id, std::string* path);

}  // namespace platform
