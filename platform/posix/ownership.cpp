// Folders that are the user's own, on a POSIX host: the owner and the mode
// bits. A POSIX access list that lets another user write shows in the group
// bits, which then hold its mask.
#include "platform/ownership.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/file_helpers.h"

namespace platform {

Status CreateOwnFolder(const std::string& path) {
  Status status;
  const std::string host = posix::Host(path, &status);
  if (host.empty()) return status;
  {
    const posix::OwnChange change(host);
    if (mkdir(host.c_str(), S_IRWXU) != 0) return posix::Errno(errno);
    posix::NoteMade(host);
  }
  // The umask only takes bits away, so others have none; only an odd umask
  // that took the user's own is undone. A volume without modes (FAT) shows
  // the folder as its mount options say, and needs no change.
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return posix::Errno(errno);
  if ((st.st_mode & S_IRWXU) != S_IRWXU && chmod(host.c_str(), S_IRWXU) != 0) {
    return posix::Errno(errno);
  }
  return Status::Ok();
}

Status CheckOwnFolder(const std::string& path) {
  Status status;
  const std::string host = posix::Host(path, &status);
  if (host.empty()) return status;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return posix::Errno(errno);
  if (S_ISLNK(st.st_mode)) return Status::Fail("è un collegamento, non una cartella");
  if (!S_ISDIR(st.st_mode)) return Status::Fail("non è una cartella");
  if (st.st_uid != geteuid()) {
    return Status::Fail("la cartella è di un altro utente (" + std::to_string(st.st_uid) + ")");
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Status::Fail("altri utenti possono scrivere nella cartella");
  }
  return Status::Ok();
}

}  // namespace platform
