// Starting a program and waiting for it. While it runs, the window's messages
// keep being handled so that it goes on painting and is never taken for hung.
#include "platform/process.h"

#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/signature.h"
#include "platform/win32/file_helpers.h"
#include "platform/win32/process.h"
#include "platform/win32/text.h"

namespace platform {
namespace {

// Waits for the process to end, handling the window's messages meanwhile;
// gives its exit status, or -1 when it cannot be read. Closes the handle.
int WaitAndClose(HANDLE process) {
  for (;;) {
    const DWORD wait = MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT);
    if (wait != WAIT_OBJECT_0 + 1) break;  // ended (or the wait itself failed)
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Keep the request for the loop that owns it.
        PostQuitMessage(static_cast<int>(msg.wParam));
        WaitForSingleObject(process, INFINITE);
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  DWORD exit_code = 0;
  const bool got_code = GetExitCodeProcess(process, &exit_code);
  CloseHandle(process);
  return got_code ? static_cast<int>(exit_code) : -1;
}

}  // namespace

namespace win32 {

bool StartThroughShell(DWORD create_process_error, bool may_ask_for_elevation) {
  return create_process_error == kErrorElevationRequired && may_ask_for_elevation;
}

ProgramRun RunProgramThroughShell(const std::string& path, const wchar_t* verb) {
  ProgramRun run;
  const std::wstring file = Widen(path);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  // The process handle to wait on; no error box of the shell's own (the run
  // reports the failure), and no return before the start is complete.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = verb;
  info.lpFile = file.c_str();
  info.lpDirectory = nullptr;  // this program's current directory
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    run.reason = LastErrorText();
    return run;
  }
  run.started = true;
  // No handle comes back when the shell handed the file to a running
  // program instead of starting one; there is nothing to wait for then.
  if (info.hProcess != nullptr) run.exit_code = WaitAndClose(info.hProcess);
  return run;
}

}  // namespace win32

ProgramRun RunProgram(const std::string& path, bool may_ask_for_elevation) {
  ProgramRun run;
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
    const DWORD error = GetLastError();
    // An installer that UAC's installer detection marks as needing elevation
    // cannot be started by CreateProcess from a program that runs as the user.
    if (win32::StartThroughShell(error, may_ask_for_elevation)) {
      return win32::RunProgramThroughShell(path, L"runas");
    }
    run.reason = win32::ErrorText(error);
    return run;
  }
  CloseHandle(process.hThread);
  run.started = true;
  run.exit_code = WaitAndClose(process.hProcess);
  return run;
}

ProgramRun RunCheckedProgram(const std::string& path, const ExpectedContent& expected,
                             bool may_ask_for_elevation) {
  ProgramRun run;
  // Held from the check until the program has started: nobody may write,
  // delete or rename the file meanwhile (shared for reading only), so what
  // starts is what was checked. The name's own file, never a link's target.
  HANDLE file =
      CreateFileW(win32::FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    run.reason = win32::LastErrorText();
    return run;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(file);
    run.reason = kNotARegularFile;
    return run;
  }
  if (!win32::HoldsExpected(file, expected)) {
    CloseHandle(file);
    run.reason = kProgramNotAsExpected;
    return run;
  }
  run = RunProgram(path, may_ask_for_elevation);
  CloseHandle(file);
  return run;
}

int RunProgramAndWait(const std::string& path) {
  const ProgramRun run = RunProgram(path, false);
  return run.started ? run.exit_code : -1;
}

}  // namespace platform
