// Old files kept for undo on a POSIX host, and put back: hard links to the
// same data where the volume allows them, copies otherwise.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/durable_writes.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/file_helpers.h"
#include "platform/posix/paths.h"

namespace platform {

using posix::Errno;
using posix::Host;
using posix::UniqueFd;

namespace {

// Makes `to` a symbolic link to where the symbolic link `from` points; 0 or
// the error.
int CopySymbolicLink(const std::string& from, const std::string& to) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = readlink(from.c_str(), target.data(), target.size());
  if (n < 0) return errno;
  if (static_cast<std::size_t>(n) >= target.size()) return ENAMETOOLONG;
  target.resize(static_cast<std::size_t>(n));
  return symlink(target.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Makes a second name for the kept `from` beside `to` (a link to its data,
// or a symbolic link made again): the temporary name, or empty with the
// error in `error`.
std::string LinkBeside(const std::string& from, const std::string& to, bool symbolic, int* error) {
  const std::string folder = posix::FolderOfHostPath(to);
  posix::RemoveLeftoversOnce(folder);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temp = posix::NewSiblingName(folder);
    const posix::OwnChange change(temp);
    *error = symbolic
                 ? CopySymbolicLink(from, temp)
                 : (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, temp.c_str(), 0) == 0 ? 0 : errno);
    if (*error == 0) {
      posix::NoteMade(temp);
      return temp;
    }
    if (*error != EEXIST) break;
  }
  return std::string();
}

}  // namespace

Status RestoreKept(const std::string& keep_path, const std::string& path) {
  Status status;
  const std::string from = Host(keep_path, &status);
  if (from.empty()) return status;
  const std::string to = Host(path, &status);
  if (to.empty()) return status;
  struct stat kept;
  if (lstat(from.c_str(), &kept) != 0) return Errno(errno);
  if (!S_ISREG(kept.st_mode) && !S_ISLNK(kept.st_mode)) return Errno(EINVAL);
  struct stat target;
  if (lstat(to.c_str(), &target) == 0) {
    if (S_ISDIR(target.st_mode)) return Errno(EISDIR);
    // Back already, as the kept one itself (a rename between two names of
    // one file would do nothing, and leave the temporary name).
    if (target.st_dev == kept.st_dev && target.st_ino == kept.st_ino) return Status::Ok();
    // Made read-only on purpose: it stays, as with a commit.
    if (S_ISREG(target.st_mode) && (target.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      return Errno(EACCES);
    }
  }
  int error = 0;
  const std::string temp = LinkBeside(from, to, S_ISLNK(kept.st_mode), &error);
  if (temp.empty()) {
    // No link here: a copy of the data, written as any copy is.
    if (S_ISLNK(kept.st_mode) || (error != EXDEV && error != EPERM && error != EMLINK &&
                                  error != ENOTSUP && error != EOPNOTSUPP && error != ENOSYS)) {
      return Errno(error);
    }
    const Status copied = CopyFileReplacing(keep_path, path);
    if (!copied) return copied;
  } else {
    const posix::OwnChange change(to);
    if (rename(temp.c_str(), to.c_str()) != 0) {
      error = errno;
      if (unlink(temp.c_str()) == 0) posix::NoteRemoved(temp);
      return Errno(error);
    }
    posix::NoteRenamed(temp, to);
  }
  // Its new name on the disk too, before the kept run may go.
  const UniqueFd folder = posix::OpenFolder(posix::FolderOfHostPath(to));
  if (!folder) return Errno(errno);
  if (!posix::FlushOrSyncFileSystem(folder.get())) return Errno(errno);
  return Status::Ok();
}

Status RenameInFolder(const std::string& folder, const std::string& from, const std::string& to) {
  Status status;
  const std::string host = Host(folder, &status);
  if (host.empty()) return status;
  for (const std::string* name : {&from, &to}) {
    if (name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
        name->find('\\') != std::string::npos) {
      return Errno(EINVAL);
    }
  }
  const UniqueFd dir = posix::OpenFolder(host);
  if (!dir) return Errno(errno);
  struct stat st;
  if (fstatat(dir.get(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Errno(EEXIST);
  if (renameat(dir.get(), from.c_str(), dir.get(), to.c_str()) != 0) return Errno(errno);
  if (!posix::FlushOrSyncFileSystem(dir.get())) return Errno(errno);
  return Status::Ok();
}

bool IsKeptLinkOf(const std::string& keep_path, const std::string& path) {
  Status status;
  const std::string kept = Host(keep_path, &status);
  const std::string live = Host(path, &status);
  struct stat a, b;
  return !kept.empty() && !live.empty() && lstat(kept.c_str(), &a) == 0 &&
         lstat(live.c_str(), &b) == 0 && S_ISREG(a.st_mode) && S_ISREG(b.st_mode) &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Status FlushFolder(const std::string& folder) {
  Status status;
  const std::string host = Host(folder, &status);
  if (host.empty()) return status;
  const UniqueFd dir = posix::OpenFolder(host);
  if (!dir) return errno == ENOENT || errno == ENOTDIR ? Status::Ok() : Errno(errno);
  if (!posix::FlushOrSyncFileSystem(dir.get())) return Errno(errno);
  return Status::Ok();
}

Status KeepFile(const std::string& path, const std::string& keep_path, KeptAs* kept) {
  *kept = KeptAs::kMissing;
  Status status;
  const std::string from = Host(path, &status);
  if (from.empty()) return status;
  const std::string to = Host(keep_path, &status);
  if (to.empty()) return status;
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? Status::Ok() : Errno(errno);
  }
  if (S_ISLNK(st.st_mode)) {
    const posix::OwnChange change(to);
    if (const int error = CopySymbolicLink(from, to); error != 0) return Errno(error);
    posix::NoteMade(to);
    *kept = KeptAs::kSymbolicLink;
    return Status::Ok();
  }
  // A folder or anything else is no file to keep: what was to be written
  // over it fails on its own.
  if (!S_ISREG(st.st_mode)) return Status::Ok();
  // A read-only file's mode is its data's: a link would share it.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    status = CopyFileReplacing(path, keep_path);
    if (status) *kept = KeptAs::kCopy;
    return status;
  }
  {
    const posix::OwnChange change(to);
    if (link(from.c_str(), to.c_str()) == 0) {
      posix::NoteMade(to);
      *kept = KeptAs::kLink;
      return Status::Ok();
    }
  }
  // A volume without hard links (FAT), another volume, or too many links
  // to the file: a copy keeps the same data. Any other reason is a failure.
  if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return Errno(errno);
  }
  status = CopyFileReplacing(path, keep_path);
  if (status) *kept = KeptAs::kCopy;
  return status;
}

}  // namespace platform
