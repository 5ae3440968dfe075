// Well-known per-user folders from the shell, created when missing.
#include "platform/known_folders.h"

// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <string>

#include "platform/win32/text.h"

namespace platform {

bool SpecialFolderPath(int folder_id, std::string* path) {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (!SHGetSpecialFolderPathW(nullptr, buffer, folder_id, TRUE)) return false;
  buffer[MAX_PATH] = L'\0';
  *path = win32::Narrow(std::wstring(buffer));
  return true;
}

}  // namespace platform
