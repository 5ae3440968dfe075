// Starting programs on a POSIX host.
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/posix/descriptors.h"
#include "platform/posix/file_helpers.h"
#include "platform/posix/paths.h"
#include "platform/signature.h"

extern char** environ;

namespace platform {
namespace {

using posix::UniqueFd;

// Waits for the started `pid`; its exit status, as a shell reports a
// program ended by a signal, or -1 when its end cannot be known.
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// Starts the program open as `fd`, named `host` to it, and waits for it.
ProgramRun StartFromDescriptor(int fd, const std::string& host) {
  ProgramRun run;
  // The child tells through this pipe why it could not start; a start
  // closes it unwritten.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    run.reason = std::strerror(errno);
    return run;
  }
  UniqueFd report_read(report[0]), report_write(report[1]);
  char* argv[] = {const_cast<char*>(host.c_str()), nullptr};
  const pid_t pid = fork();
  if (pid < 0) {
    run.reason = std::strerror(errno);
    return run;
  }
  if (pid == 0) {
    // Only calls that are safe after a fork. A script's interpreter reads
    // the program as /dev/fd/N: the descriptor stays open across the exec.
    if (fcntl(fd, F_SETFD, 0) == 0) fexecve(fd, argv, environ);
    const int error = errno;
    const ssize_t written = write(report_write.get(), &error, sizeof error);
    (void)written;
    _exit(127);
  }
  report_write.reset();
  int error = 0;
  ssize_t got;
  do {
    got = read(report_read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    WaitFor(pid);
    run.reason = std::strerror(error);
    return run;
  }
  run.started = true;
  run.exit_code = WaitFor(pid);
  return run;
}

}  // namespace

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
  run.exit_code = WaitFor(pid);
  return run;
}

ProgramRun RunCheckedProgram(const std::string& path, const ExpectedContent& expected,
                             bool /*may_ask_for_elevation*/) {
  ProgramRun run;
  const std::string host = posix::ToHostPath(path);
  if (host.empty()) {
    run.reason = "percorso non raggiungibile";
    return run;
  }
  // The name's own file, never a link's target: the check and the start
  // share this one descriptor, whatever the name comes to mean meanwhile.
  Status opened;
  const UniqueFd fd = posix::OpenRegularFile(host, O_NOFOLLOW, &opened);
  if (!fd) {
    run.reason = opened.reason();
    return run;
  }
  // A file that another user may write could change between the check and
  // the start through a descriptor of theirs.
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    run.reason = std::strerror(errno);
    return run;
  }
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    run.reason = kProgramOthersMayChange;
    return run;
  }
  if (static_cast<std::uint64_t>(st.st_size) != expected.size ||
      !posix::HoldsExpected(fd.get(), expected)) {
    run.reason = kProgramNotAsExpected;
    return run;
  }
  return StartFromDescriptor(fd.get(), host);
}

int RunProgramAndWait(const std::string& path) {
  const ProgramRun run = RunProgram(path, false);
  return run.started ? run.exit_code : -1;
}

}  // namespace platform
