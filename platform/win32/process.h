// The parts of starting a program that the adapter's tests look at.
#pragma once

#include <windows.h>

#include <string>

#include "platform/process.h"

namespace platform::win32 {

// ERROR_ELEVATION_REQUIRED, which not every set of headers names.
inline constexpr DWORD kErrorElevationRequired = 740;

// Whether a program that CreateProcess refused with `create_process_error` is
// started again through the shell: only for ERROR_ELEVATION_REQUIRED (740),
// and only when the run may ask the user for consent.
bool StartThroughShell(DWORD create_process_error, bool may_ask_for_elevation);

// Starts the file at `path` with ShellExecuteExW and `verb` ("runas" asks for
// elevation), shown normally, in this program's current directory, and waits
// for it as RunProgram does.
ProgramRun RunProgramThroughShell(const std::string& path, const wchar_t* verb);

}  // namespace platform::win32
