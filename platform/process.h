// Starting programs.
#pragma once

#include <string>

namespace platform {

// Starts the program at `path` with no arguments, this program's environment
// and current directory and a normally shown window; waits for it without a
// time limit. Gives its exit status, or -1 when it cannot be started.
int RunProgramAndWait(const std::string& path);

struct ProgramRun {
  bool started = false;
  int exit_code = -1;  // the exit status once it has ended, when started
  std::string reason;  // the system's reason, when not started
};

// As RunProgramAndWait, telling why a program could not be started. When the
// system answers that the program needs elevation (Windows' UAC) and
// `may_ask_for_elevation` is set, the program is started through the shell,
// which asks for the user's consent, and waited for in the same way.
ProgramRun RunProgram(const std::string& path, bool may_ask_for_elevation);

}  // namespace platform
