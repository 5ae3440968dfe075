// What the POSIX file-system adapter's files share: errors, host paths,
// times, and the removal of a folder's leftovers before the first write.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/durable_writes.h"
#include "platform/files.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/paths.h"
#include "platform/status.h"

namespace platform::posix {

inline Status Errno(int error) { return Status::Fail(std::strerror(error)); }

// The host path of `path`; empty, with the reason in `status` when given,
// when it maps to nothing.
inline std::string Host(const std::string& path, Status* status) {
  std::string host = ToHostPath(path);
  if (host.empty() && status) *status = Status::Fail("percorso non raggiungibile");
  return host;
}

inline FileTime ToFileTime(const struct timespec& t) {
  const auto since_epoch = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  return FileTime(std::chrono::duration_cast<FileTime::duration>(since_epoch));
}

// The host file `host` opened for reading (with `extra`, such as
// O_NOFOLLOW), never waiting on it: a FIFO without a writer, a device or a
// socket is not read but refused at once (a folder with EISDIR's reason,
// anything else that is not a regular file with kNotARegularFile). On success the
// descriptor blocks again for its reads. Not open, with the reason in
// `status`, otherwise.
UniqueFd OpenRegularFile(const std::string& host, int extra, Status* status);

// The first time this process writes into host folder `folder` while
// leftover removal is on, removes the user's leftover temporary files from
// it. Writers may run on several threads: a second writer into the same
// folder waits until the sweep is over, and the sweep never sees a temporary
// file of this process, since none was made there before it.
void RemoveLeftoversOnce(const std::string& folder);
// A new name of the leftover form (IsLeftoverTempName) in the host folder
// `folder`.
std::string NewSiblingName(const std::string& folder);
// A flush of the file or folder open as `fd` on its own, or of its whole
// file system where it cannot be flushed alone.
bool FlushOrSyncFileSystem(int fd);
// Whether the file open as `fd` holds exactly `expected`, read from its
// start through this descriptor.
bool HoldsExpected(int fd, const ExpectedContent& expected);

}  // namespace platform::posix
