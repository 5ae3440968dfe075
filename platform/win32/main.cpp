// Entry point of the Windows program.
#include <objbase.h>
#include <windows.h>

#include "run/run_setup.h"

namespace {

// The program runs from a folder full of files that are not ours: DLLs are
// loaded from the system folder only, never from the program's folder or the
// current one.
void LoadDllsFromSystemFolderOnly() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  if (set_default == nullptr || !set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    // Systems without the call: at least take the current folder out.
    SetDllDirectoryW(L"");
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  LoadDllsFromSystemFolderOnly();
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const int exit_code = RunSetup();
  if (SUCCEEDED(com)) CoUninitialize();
  return exit_code;
}
