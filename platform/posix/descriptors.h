// Descriptors on a POSIX host: owned and closed once, folders opened and
// read in one way.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platform::posix {

// An open descriptor, closed when its owner goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and holds `fd`.
  void reset(int fd = -1);
  // Closes it now: 0, or the error number of a close that failed (the
  // descriptor is gone either way).
  int Close();

 private:
  int fd_ = -1;
};

// The host folder `path` opened for reading its names and for lookups
// relative to it; `extra` adds flags such as O_NOFOLLOW. Not open when it
// fails, with errno set.
UniqueFd OpenFolder(const std::string& path, int extra = 0);
// The same for `name` in the open folder `parent`.
UniqueFd OpenFolderAt(int parent, const std::string& name, int extra = 0);

// Calls `visit` with each name in the folder open as `folder`, "." and ".."
// left out, in the order the file system gives them. The descriptor stays
// the caller's, and may be used for lookups meanwhile. Gives 0, or the error
// number of a read that failed (after the names read before it).
int ForEachName(int folder, const std::function<void(const char* name)>& visit);

// Writes all of `size` bytes, going on after interrupted or partial writes:
// 0, or the error number.
int WriteAll(int fd, const void* data, std::size_t size);

}  // namespace platform::posix
