// UTF-8 <-> UTF-16 at the edge of the Windows API, and the system's own
// reason for an error code.
#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

// `text` in `code_page` (UTF-8 unless said otherwise) to UTF-16.
std::wstring Widen(const std::string& text, UINT code_page = CP_UTF8);
std::string Narrow(const wchar_t* utf16, std::size_t length);
std::string Narrow(const std::wstring& utf16);

// The system's message for `error` (a GetLastError code), in UTF-8, without
// the trailing line break; the code itself when the system has no text.
std::string ErrorText(DWORD error);
// ErrorText(GetLastError()).
std::string LastErrorText();

// The path as the file functions take it, in UTF-16. A path too long for the
// plain form (from kPlainPathLimit characters on) is made full and normal as
// the system would do it (GetFullPathNameW: "/" to "\", "." and ".." resolved)
// and given in the extended-length form, "\\?\C:\..." or "\\?\UNC\server\...",
// which the system takes as it stands. Shorter paths, relative ones that stay
// relative, and paths already in a "\\?\" or "\\.\" form pass unchanged.
inline constexpr std::size_t kPlainPathLimit = MAX_PATH - 12;  // CreateDirectoryW's limit
std::wstring FilePath(const std::string& path);
std::wstring FilePath(const std::wstring& path);

// The full path of a file in the system folder, so that a DLL is loaded from
// there and never from the program's folder.
std::wstring SystemFilePath(const wchar_t* name);

}  // namespace platform::win32
