// Starting programs on a POSIX host.
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/paths.h"

extern char** environ;

namespace platform {

ProgramRun RunProgram(const std::string& path, bool /*may_ask_for_elevation*/) {
  ProgramRun run;
  const std::string host = posix::ToHostPath(path);
  if (host.empty()) {
    run.reason = "percorso non raggiungibile";
    return run;
  }
  char* argv[] = {const_cast<char*>(host.c_str()), nullptr};
  pid_t pid;
  const int error = posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) {
    run.reason = std::strerror(error);
    return run;
  }
  run.started = true;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;  // started, but its end cannot be known: -1
  }
  if (WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  } else {
    run.exit_code = 128 + WTERMSIG(status);  // as a shell reports a program ended by a signal
  }
  return run;
}

int RunProgramAndWait(const std::string& path) {
  const ProgramRun run = RunProgram(path, false);
  return run.started ? run.exit_code : -1;
}

}  // namespace platform
