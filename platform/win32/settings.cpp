// Per-user settings in the registry, where VB-style programs keep them:
// HKEY_CURRENT_USER\Software\VB and VBA Program Settings\<application>\<section>,
// one text value per key.
#include "platform/settings.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/known_folders.h"
#include "platform/ownership.h"
#include "platform/win32/text.h"

namespace platform {
namespace {

std::string TypeName(DWORD type) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
      return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
      return "REG_LINK";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return "tipo " + std::to_string(type);
  }
}

// The text of a REG_EXPAND_SZ value with its %variables% expanded.
std::wstring Expand(const std::wstring& text) {
  DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  for (int attempt = 0; attempt < 4 && size > 0; ++attempt) {
    std::wstring expanded(size, L'\0');
    const DWORD n = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), size);
    if (n == 0) break;
    if (n <= size) {
      expanded.resize(n - 1);  // n counts the terminating NUL
      return expanded;
    }
    size = n;  // the environment grew meanwhile
  }
  return text;
}

Status ReadValue(const std::string& application, const std::string& section, const std::string& key,
                 const std::string& default_value, std::string* value) {
  const std::wstring subkey = L"Software\\VB and VBA Program Settings\\" +
                              win32::Widen(application) + L"\\" + win32::Widen(section);
  HKEY handle = nullptr;
  // HKEY_CURRENT_USER\Software is one key for 32-bit and 64-bit programs on
  // 64-bit Windows: the product and this program, of either build, meet
  // there. The 64-bit view says so outright, so that a Software\Wow6432Node
  // key of the same name, which Wine (unlike Windows) would follow for a
  // 32-bit program, is never read instead. 32-bit Windows ignores the flag.
  const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0,
                                       KEY_QUERY_VALUE | KEY_WOW64_64KEY, &handle);
  if (opened != ERROR_SUCCESS) {
    // A missing key means nothing is stored; any other answer is a failure.
    *value = default_value;
    if (opened == ERROR_FILE_NOT_FOUND) return Status::Ok();
    return Status::Fail("HKEY_CURRENT_USER\\" + win32::Narrow(subkey) + ": " +
                        win32::ErrorText(static_cast<DWORD>(opened)));
  }
  const std::wstring name = win32::Widen(key);
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS rc = RegQueryValueExW(handle, name.c_str(), nullptr, &type, nullptr, &size);
  std::vector<BYTE> data;
  // The value may grow between two calls; ask again until it fits. The
  // buffer has room for the stored bytes rounded up to whole characters and
  // a NUL, so that a text of odd length fits too.
  for (int attempt = 0; attempt < 4 && rc == ERROR_SUCCESS; ++attempt) {
    data.assign(size + 2 * sizeof(wchar_t), 0);
    DWORD got = static_cast<DWORD>(data.size() - sizeof(wchar_t));
    rc = RegQueryValueExW(handle, name.c_str(), nullptr, &type, data.data(), &got);
    if (rc == ERROR_MORE_DATA) {
      size = got;
      rc = ERROR_SUCCESS;
      continue;
    }
    size = got;
    break;
  }
  RegCloseKey(handle);

  if (rc == ERROR_FILE_NOT_FOUND) {
    *value = default_value;
    return Status::Ok();
  }
  const std::string where =
      "HKEY_CURRENT_USER\\" + win32::Narrow(subkey) + ", valore \"" + key + "\": ";
  if (rc != ERROR_SUCCESS) return Status::Fail(where + win32::ErrorText(static_cast<DWORD>(rc)));
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    return Status::Fail(where + TypeName(type) + " invece di testo (REG_SZ)");
  }
  // Stored text need not end in a NUL, and a stray last byte belongs to no
  // character; the value ends at the first NUL.
  std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
  const auto nul = text.find(L'\0');
  if (nul != std::wstring::npos) text.resize(nul);
  if (type == REG_EXPAND_SZ) text = Expand(text);
  *value = win32::Narrow(text);
  return Status::Ok();
}

}  // namespace

std::string ReadSetting(const std::string& application, const std::string& section,
                        const std::string& key, const std::string& default_value, Status* status) {
  std::string value;
  const Status read = ReadValue(application, section, key, default_value, &value);
  if (status) *status = read;
  return read ? value : default_value;
}

std::string SettingsStore(const std::string& application, const std::string& section) {
  return "\"HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\" + application + "\\" +
         section + "\"";
}

std::string ReadPathSetting(const std::string& application, const std::string& section,
                            const std::string& key, const std::string& default_value,
                            Status* status) {
  return ReadSetting(application, section, key, default_value, status);
}

}  // namespace platform

namespace platform {

std::string ReadState(const std::string& application, const std::string& section,
                      const std::string& key, Status* status) {
  return ReadSetting(application, section, key, "", status);
}

Status WriteState(const std::string& application, const std::string& section,
                  const std::string& key, const std::string& value) {
  const std::wstring subkey = L"Software\\VB and VBA Program Settings\\" +
                              win32::Widen(application) + L"\\" + win32::Widen(section);
  HKEY handle = nullptr;
  // The same view of HKEY_CURRENT_USER\Software as the settings are read
  // through.
  const LSTATUS created =
      RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &handle, nullptr);
  if (created != ERROR_SUCCESS) return Status::Fail(win32::ErrorText(static_cast<DWORD>(created)));
  const std::wstring text = win32::Widen(value);
  const LSTATUS set = RegSetValueExW(handle, win32::Widen(key).c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(text.c_str()),
                                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  if (set != ERROR_SUCCESS) return Status::Fail(win32::ErrorText(static_cast<DWORD>(set)));
  return Status::Ok();
}

std::string StateFolder(const std::string& application, bool create, Status* status) {
  std::string local;
  if (!SpecialFolderPath(kFolderLocalAppData, &local)) {
    *status = Status::Fail("cartella dei dati locali dell'utente non trovata");
    return std::string();
  }
  const std::string folder = local + "\\" + application;
  *status = Status::Ok();
  if (GetFileAttributesW(win32::Widen(folder).c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!create) return std::string();
    const Status made = CreateOwnFolder(folder);
    // Made by another run meanwhile: checked below as any folder found.
    if (!made && GetFileAttributesW(win32::Widen(folder).c_str()) == INVALID_FILE_ATTRIBUTES) {
      *status = Status::Fail("\"" + folder + "\": " + made.reason());
      return std::string();
    }
  }
  *status = CheckOwnFolder(folder);
  if (!*status) {
    *status = Status::Fail("\"" + folder + "\": " + status->reason());
    return std::string();
  }
  return folder;
}

}  // namespace platform
