// Starting programs on a POSIX host.
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "platform/posix/paths.h"

extern char** environ;

namespace platform {

int RunProgramAndWait(const std::string& path) {
  const std::string host = posix::ToHostPath(path);
  if (host.empty()) return -1;
  char* argv[] = {const_cast<char*>(host.c_str()), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);  // as a shell reports a program ended by a signal
}

}  // namespace platform
