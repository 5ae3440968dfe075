// Facts about the running program: its folder, its own version resource and
// its command line.
#include "platform/program.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/product_files.h"
#include "platform/version_info.h"
#include "platform/win32/text.h"

namespace platform {
namespace {

std::wstring ModulePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::wstring();
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

bool LoadOwnVersion(VersionInfo* info) { return info->Load(win32::Narrow(ModulePath())); }

}  // namespace

std::string ProgramFolder() {
  std::wstring path = ModulePath();
  const auto slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return std::string();
  path.resize(slash);
  return win32::Narrow(path);
}

ProgramVersion ProgramVersionNumbers() {
  ProgramVersion version;
  VersionInfo info;
  std::vector<std::uint8_t> fixed;
  if (!LoadOwnVersion(&info) || !info.QueryBinary("\\", &fixed) ||
      fixed.size() < sizeof(VS_FIXEDFILEINFO)) {
    return version;
  }
  VS_FIXEDFILEINFO ffi;
  std::memcpy(&ffi, fixed.data(), sizeof ffi);
  // major.minor.0.revision, as the resource script writes it.
  version.major = HIWORD(ffi.dwFileVersionMS);
  version.minor = LOWORD(ffi.dwFileVersionMS);
  version.revision = LOWORD(ffi.dwFileVersionLS);
  return version;
}

std::string LegalCopyright() {
  VersionInfo info;
  std::vector<std::uint8_t> translation;
  if (!LoadOwnVersion(&info) || !info.QueryBinary("\\VarFileInfo\\Translation", &translation) ||
      translation.size() < 4) {
    return std::string();
  }
  char key[9];
  std::snprintf(key, sizeof key, "%04X%04X", translation[0] + 256u * translation[1],
                translation[2] + 256u * translation[3]);
  std::string text;
  if (!info.QueryString(std::string("\\StringFileInfo\\") + key + "\\LegalCopyright", &text)) {
    return std::string();
  }
  return text;
}

std::string CommandLine() {
  // Skip the program's own token as the start-up code splits it: a quoted
  // token runs to the closing quote, a plain one to the first blank. The
  // blanks after it are not part of the arguments.
  const wchar_t* p = GetCommandLineW();
  if (p == nullptr) return std::string();
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return win32::Narrow(std::wstring(p));
}

std::string NativeProgramFileName() { return product::kProgramFileName; }

std::string ProgramFileName() {
  std::wstring path = ModulePath();
  // Started by its short (8.3) name, the program's file is still listed under
  // its long one.
  const DWORD need = path.empty() ? 0 : GetLongPathNameW(path.c_str(), nullptr, 0);
  if (need > 0) {
    std::wstring long_path(need, L'\0');
    const DWORD n = GetLongPathNameW(path.c_str(), long_path.data(), need);
    if (n > 0 && n < need) path.assign(long_path.data(), n);
  }
  const auto slash = path.find_last_of(L'\\');
  if (path.empty() || slash == std::wstring::npos) return std::string();
  return win32::Narrow(path.substr(slash + 1));
}

}  // namespace platform
