/*
 * Thin layer over the descriptor calls: opened folders come back in an owner that closes them,
 * while closing, listing and writing give an error number, 0 for success.
 */
#include "platform/posix/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::posix {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int UniqueFd::Close() {
  // Let go before closing, so the destructor cannot close the same number again even when this
  // close fails.
  const int fd = release();
  return fd < 0 || close(fd) == 0 ? 0 : errno;
}

UniqueFd OpenFolder(const std::string& path, int extra) {
  return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra));
}

UniqueFd OpenFolderAt(int parent, const std::string& name, int extra) {
  return UniqueFd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra));
}

int ForEachName(int folder, const std::function<void(const char* name)>& visit) {
  // The stream takes a descriptor of its own, which shares the folder's
  // reading position: it starts from the beginning.
  const int own = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return errno;
  DIR* dir = fdopendir(own);
  if (!dir) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    close(own);
    return error;
  }
  rewinddir(dir);
  int error = 0;
  for (;;) {
    // readdir gives null both at the end and on failure; only errno tells them apart, and `visit`
    // may have changed it.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (!entry) {
      error = errno;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    visit(name);
  }
  closedir(dir);
  return error;
}

int WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // If 4 of 10 bytes were taken, the next write sends the remaining 6.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace platform::posix
