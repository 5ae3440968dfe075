// Which programs hold a file open, on the Windows API: the Restart
// Manager's answer.
#include "platform/file_holders.h"

// clang-format off
#include <windows.h>
#include <restartmanager.h>
// clang-format on

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/file_helpers.h"
#include "platform/win32/text.h"

namespace platform {
namespace {

using win32::Narrow;
using win32::Widen;

// The Restart Manager (rstrtmgr.dll), loaded from the system folder when it
// is first asked for; absent before Windows Vista.
struct RestartManager {
  using StartSession = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
  using EndSession = DWORD(WINAPI*)(DWORD);
  using RegisterResources = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT,
                                           LPCWSTR*);
  using GetList = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, LPDWORD);

  StartSession start = nullptr;
  EndSession end = nullptr;
  RegisterResources register_resources = nullptr;
  GetList get_list = nullptr;

  static const RestartManager& Get() {
    static const RestartManager rm = [] {
      RestartManager loaded;
      HMODULE module = LoadLibraryExW(win32::SystemFilePath(L"rstrtmgr.dll").c_str(), nullptr, 0);
      if (module == nullptr) return loaded;
      auto find = [module](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(module, name));
      };
      loaded.start = reinterpret_cast<StartSession>(find("RmStartSession"));
      loaded.end = reinterpret_cast<EndSession>(find("RmEndSession"));
      loaded.register_resources = reinterpret_cast<RegisterResources>(find("RmRegisterResources"));
      loaded.get_list = reinterpret_cast<GetList>(find("RmGetList"));
      return loaded;
    }();
    return rm;
  }
  bool usable() const { return start && end && register_resources && get_list; }
};

// The file name of the program that `info` describes, when the process is
// still the one the Restart Manager saw; otherwise its own name for it.
std::string HolderName(const RM_PROCESS_INFO& info) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.Process.dwProcessId);
  if (process != nullptr) {
    FILETIME created, exited, kernel, user;
    wchar_t image[MAX_PATH * 4];
    DWORD size = MAX_PATH * 4;
    const bool same = GetProcessTimes(process, &created, &exited, &kernel, &user) &&
                      CompareFileTime(&created, &info.Process.ProcessStartTime) == 0;
    const bool named = same && QueryFullProcessImageNameW(process, 0, image, &size);
    CloseHandle(process);
    if (named) {
      const std::wstring path(image, size);
      const auto slash = path.find_last_of(L'\\');
      return Narrow(slash == std::wstring::npos ? path : path.substr(slash + 1));
    }
  }
  const std::size_t length = wcsnlen(info.strAppName, CCH_RM_MAX_APP_NAME + 1);
  return Narrow(info.strAppName, length);
}

}  // namespace

namespace win32 {

// Whether an open handle keeps `path` from being replaced: opening it for
// deletion, sharing everything, meets a sharing violation.
bool HeldAgainstReplacing(const std::string& path) {
  HANDLE handle = CreateFileW(Widen(path).c_str(), DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace win32

std::vector<std::string> ProgramsHolding(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  const RestartManager& rm = RestartManager::Get();
  if (!rm.usable() || paths.empty()) return names;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (rm.start(&session, 0, key) != ERROR_SUCCESS) return names;
  std::vector<std::wstring> wide;
  for (const auto& path : paths) wide.push_back(Widen(path));
  std::vector<LPCWSTR> files;
  for (const auto& path : wide) files.push_back(path.c_str());
  std::vector<RM_PROCESS_INFO> infos;
  if (rm.register_resources(session, static_cast<UINT>(files.size()), files.data(), 0, nullptr, 0,
                            nullptr) == ERROR_SUCCESS) {
    // The list may grow between asking for its size and reading it.
    for (int round = 0; round < 3; ++round) {
      UINT needed = 0;
      UINT count = static_cast<UINT>(infos.size());
      DWORD reasons = 0;
      const DWORD result =
          rm.get_list(session, &needed, &count, infos.empty() ? nullptr : infos.data(), &reasons);
      if (result == ERROR_SUCCESS) {
        infos.resize(std::min<std::size_t>(count, infos.size()));
        break;
      }
      infos.clear();
      if (result != ERROR_MORE_DATA) break;
      infos.resize(needed);
    }
  }
  rm.end(session);
  for (const auto& info : infos) {
    const std::string name = HolderName(info);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
}

}  // namespace platform
