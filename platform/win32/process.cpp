// Starting a program and waiting for it. While it runs, the window's messages
// keep being handled so that it goes on painting and is never taken for hung.
#include "platform/process.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/text.h"

namespace platform {

int RunProgramAndWait(const std::string& path) {
  // The quoted path names the program even when it holds spaces.
  std::wstring command = L"\"" + win32::Widen(path) + L"\"";
  std::vector<wchar_t> command_line(command.begin(), command.end());
  command_line.push_back(L'\0');

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                      nullptr, nullptr, &startup, &process)) {
    return -1;
  }

  for (;;) {
    const DWORD wait =
        MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_ALLINPUT);
    if (wait != WAIT_OBJECT_0 + 1) break;  // ended (or the wait itself failed)
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Keep the request for the loop that owns it.
        PostQuitMessage(static_cast<int>(msg.wParam));
        WaitForSingleObject(process.hProcess, INFINITE);
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  DWORD exit_code = 0;
  const bool got_code = GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return got_code ? static_cast<int>(exit_code) : -1;
}

}  // namespace platform
