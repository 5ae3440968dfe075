// The run lock on a POSIX host: flock on a file of the user's own.
#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace platform {

struct RunLock::Handle {
  explicit Handle(int descriptor) : fd(descriptor) {}
  ~Handle() { close(fd); }  // closing the last descriptor drops the flock
  int fd;
};

namespace {

// $XDG_RUNTIME_DIR belongs to the user alone. The temporary folder is shared,
// so there the file's name carries the user's id.
std::string LockFilePath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/setup_nuvra_zip.lock";
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string temp = (tmpdir && tmpdir[0] == '/') ? tmpdir : "/tmp";
  return temp + "/setup_nuvra_zip-" + std::to_string(geteuid()) + ".lock";
}

}  // namespace

RunLock::RunLock(State state, std::unique_ptr<Handle> handle, std::string reason)
    : state_(state), handle_(std::move(handle)), reason_(std::move(reason)) {}
RunLock::RunLock(RunLock&&) noexcept = default;
RunLock& RunLock::operator=(RunLock&&) noexcept = default;
RunLock::~RunLock() = default;

RunLock RunLock::TryAcquire() {
  const std::string path = LockFilePath();
  // Not inherited by the programs the run starts (a nested setup.exe that
  // outlives the run must not keep the lock), and never through a link that
  // someone else planted in a shared folder.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return RunLock(State::kUnavailable, nullptr, path + ": " + std::strerror(errno));
  auto handle = std::make_unique<Handle>(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    return RunLock(State::kUnavailable, nullptr, path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    return RunLock(State::kUnavailable, nullptr, path + ": non appartiene all'utente");
  }
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return RunLock(State::kHeld, std::move(handle), "");
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return RunLock(State::kHeldElsewhere, nullptr, "");
    return RunLock(State::kUnavailable, nullptr, path + ": " + std::strerror(errno));
  }
}

}  // namespace platform
