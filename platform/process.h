// Starting programs.
#pragma once

#include <string>

namespace platform {

// Starts the program at `path` with no arguments, this program's environment
// and current directory and a normally shown window; waits for it without a
// time limit. Gives its exit status, or -1 when it cannot be started.
int RunProgramAndWait(const std::string& path);

}  // namespace platform
