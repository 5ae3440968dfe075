/*
 * Converts strings between the program's UTF-8 and the UTF-16 of the Windows API, and builds error
 * texts and file paths on top of that. Both conversions call the system twice, once to measure and
 * once to fill, and give an empty string when measuring fails. ErrorText passes the system's
 * message through Narrow, while the UTF-8 form of FilePath passes through Widen before the length
 * is checked. No state is kept between calls.
 */
#include "platform/win32/text.h"

#include <cstdio>

namespace platform::win32 {

std::wstring Widen(const std::string& text, UINT code_page) {
  if (text.empty()) return std::wstring();
  // The length is passed explicitly, so n counts no terminating NUL and embedded NULs survive. The
  // two UTF-8 bytes C3 A9, for example, give n = 1. Empty text returned earlier because the API
  // treats a length of 0 as an error.
  const int n =
      MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const wchar_t* utf16, std::size_t length) {
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), narrow.data(), n, nullptr,
                      nullptr);
  return narrow;
}

std::string Narrow(const std::wstring& utf16) { return Narrow(utf16.data(), utf16.size()); }

std::string ErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
  // the cast of a pointer to a pointer; LocalFree must release it. IGNORE_INSERTS leaves marks
  // such as %1 as they are, since no arguments are supplied.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n > 0 && buffer != nullptr) text.assign(buffer, n);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) {
    char code[32];
    std::snprintf(code, sizeof code, "errore %lu", static_cast<unsigned long>(error));
    return code;
  }
  return Narrow(text);
}

std::string LastErrorText() { return ErrorText(GetLastError()); }

std::wstring FilePath(const std::string& path) { return FilePath(Widen(path)); }

// The extended-length form switches off the system's own path parsing, so "/" and ".." must be
// resolved before the prefix goes on. The limit is 260 - 12 = 248 characters: 247 pass unchanged,
// 248 are converted. If the full path cannot be obtained, the path is returned as given.
std::wstring FilePath(const std::wstring& path) {
  if (path.size() < kPlainPathLimit) return path;
  if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0) return path;
  const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return path;
  std::wstring full(need, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
  // On success n leaves out the NUL that `need` includes, so n >= need means the result did not
  // fit.
  if (n == 0 || n >= need) return path;
  full.resize(n);
  if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
  // Dropping the two leading backslashes turns \\server\share\f into \\?\UNC\server\share\f.
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return path;
}

std::wstring SystemFilePath(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return name;
  std::wstring path(folder, n);
  // The system folder ends in a backslash only when it is a drive's root.
  if (path.back() != L'\\') path += L'\\';
  return path + name;
}

}  // namespace platform::win32
