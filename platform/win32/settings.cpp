// Per-user settings in the registry, where VB-style programs keep them:
// HKEY_CURRENT_USER\Software\VB and VBA Program Settings\<application>\<section>,
// one REG_SZ value per key.
#include "platform/settings.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/text.h"

namespace platform {

std::string ReadSetting(const std::string& application, const std::string& section,
                        const std::string& key, const std::string& default_value, Status* status) {
  if (status) *status = Status::Ok();
  const std::wstring subkey = L"Software\\VB and VBA Program Settings\\" +
                              win32::Widen(application) + L"\\" + win32::Widen(section);
  HKEY handle = nullptr;
  const LSTATUS opened =
      RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_QUERY_VALUE, &handle);
  if (opened != ERROR_SUCCESS) {
    // A missing key means nothing is stored; any other answer is a failure.
    if (status && opened != ERROR_FILE_NOT_FOUND) {
      *status = Status::Fail("HKEY_CURRENT_USER\\" + win32::Narrow(subkey) + ": " +
                             win32::ErrorText(static_cast<DWORD>(opened)));
    }
    return default_value;
  }
  const std::wstring name = win32::Widen(key);
  std::string result = default_value;
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS rc = RegQueryValueExW(handle, name.c_str(), nullptr, &type, nullptr, &size);
  // The value may grow between the two calls; ask again until it fits.
  for (int attempt = 0; attempt < 4 && rc == ERROR_SUCCESS && type == REG_SZ; ++attempt) {
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
    rc = RegQueryValueExW(handle, name.c_str(), nullptr, &type,
                          reinterpret_cast<BYTE*>(data.data()), &got);
    if (rc == ERROR_MORE_DATA) {
      size = got;
      rc = ERROR_SUCCESS;
      continue;
    }
    if (rc == ERROR_SUCCESS && type == REG_SZ) {
      // Stored text need not end in a NUL; the value ends at the first one.
      std::size_t length = got / sizeof(wchar_t);
      for (std::size_t i = 0; i < length; ++i) {
        if (data[i] == L'\0') {
          length = i;
          break;
        }
      }
      result = win32::Narrow(data.data(), length);
    }
    break;
  }
  if (status && rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    *status = Status::Fail("HKEY_CURRENT_USER\\" + win32::Narrow(subkey) + "\\" + key + ": " +
                           win32::ErrorText(static_cast<DWORD>(rc)));
    result = default_value;
  }
  RegCloseKey(handle);
  return result;
}

std::string ReadPathSetting(const std::string& application, const std::string& section,
                            const std::string& key, const std::string& default_value,
                            Status* status) {
  return ReadSetting(application, section, key, default_value, status);
}

}  // namespace platform
