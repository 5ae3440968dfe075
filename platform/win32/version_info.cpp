// File version resources through the system's version library. Version.dll is
// loaded from the system folder by full path: it is no known system DLL, so an
// import of it would be looked for in the program's own folder first.
#include "platform/version_info.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/text.h"

namespace platform {
namespace {

using GetSizeFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using GetInfoFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

// The three functions count as one unit: if one is missing, ok() is false and the VersionInfo
// methods return false instead of calling a null pointer.
struct VersionLibrary {
  GetSizeFn get_size = nullptr;
  GetInfoFn get_info = nullptr;
  QueryFn query = nullptr;
  bool ok() const { return get_size && get_info && query; }
};

template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The lambda runs once, on the first call, and C++ makes concurrent first callers wait for it. A
// failed load is remembered too and not tried again. The module is never freed, because the stored
// function pointers stay in use until the program ends.
const VersionLibrary& Library() {
  static const VersionLibrary library = [] {
    VersionLibrary lib;
    HMODULE module = LoadLibraryExW(win32::SystemFilePath(L"version.dll").c_str(), nullptr, 0);
    if (module == nullptr) return lib;
    lib.get_size = Lookup<GetSizeFn>(module, "GetFileVersionInfoSizeW");
    lib.get_info = Lookup<GetInfoFn>(module, "GetFileVersionInfoW");
    lib.query = Lookup<QueryFn>(module, "VerQueryValueW");
    return lib;
  }();
  return library;
}

}  // namespace

// The old block is dropped first and the new one stored only after a complete read. After a failed
// Load the object is therefore empty, and both queries return false rather than answer from the
// previous file.
bool VersionInfo::Load(const std::string& path) {
  block_.clear();
  const VersionLibrary& lib = Library();
  if (!lib.ok() || path.empty()) return false;
  const std::wstring wide = win32::Widen(path);
  DWORD ignored = 0;
  // Zero means that the size could not be had, for instance because the file has no version
  // resource.
  const DWORD size = lib.get_size(wide.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<std::uint8_t> block(size);
  if (!lib.get_info(wide.c_str(), 0, size, block.data())) return false;
  block_ = std::move(block);
  return true;
}

// The library returns a pointer into block_, not a copy. The bytes are copied out so that the
// caller's value outlives the next Load. When the query fails, *value is left as it was.
bool VersionInfo::QueryBinary(const std::string& sub_block,
                              std::vector<std::uint8_t>* value) const {
  const VersionLibrary& lib = Library();
  if (block_.empty() || !lib.ok()) return false;
  void* data = nullptr;
  UINT length = 0;
  if (!lib.query(block_.data(), win32::Widen(sub_block).c_str(), &data, &length)) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // A null pointer is paired with length 0, which gives an empty value and still counts as
  // success.
  value->assign(bytes, bytes + (data != nullptr ? length : 0));
  return true;
}

bool VersionInfo::QueryString(const std::string& sub_block, std::string* value) const {
  const VersionLibrary& lib = Library();
  if (block_.empty() || !lib.ok()) return false;
  void* data = nullptr;
  UINT length = 0;  // in characters for a text value
  if (!lib.query(block_.data(), win32::Widen(sub_block).c_str(), &data, &length)) return false;
  const auto* text = static_cast<const wchar_t*>(data);
  // The reported length can include the terminating NUL, so counting stops at the first NUL or at
  // the length, whichever comes first. A stored "1.2" reported as 4 characters gives n = 3. A null
  // pointer leaves n at 0, for which Narrow returns an empty string without reading the pointer.
  std::size_t n = 0;
  if (text != nullptr) {
    while (n < length && text[n] != L'\0') ++n;
  }
  *value = win32::Narrow(text, n);
  return true;
}

}  // namespace platform
