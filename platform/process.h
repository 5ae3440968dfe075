// Starting programs.
#pragma once

#include <string>

#include "platform/durable_writes.h"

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

// The reasons a checked program is not started.
inline constexpr const char* kProgramNotAsExpected = "programma diverso da quello estratto";
inline constexpr const char* kProgramOthersMayChange =
    "programma che altri utenti possono modificare";

// As RunProgram, for the program at `path` that must hold exactly
// `expected`. The file is opened once (never through a link, never waited
// on: a FIFO or a device is refused), its bytes are hashed through that open
// file, and it is started from that same file while it is held, so that
// nothing can change or replace it between the check and the start: on
// Windows the handle lets nobody write, delete or rename it until the
// program has started; on POSIX the program is executed from the checked
// descriptor (a script's interpreter reads it as /dev/fd/N), and a file that
// another user may write is refused (kProgramOthersMayChange). A file that
// does not hold `expected` is not started (kProgramNotAsExpected).
ProgramRun RunCheckedProgram(const std::string& path, const ExpectedContent& expected,
                             bool may_ask_for_elevation);

}  // namespace platform
