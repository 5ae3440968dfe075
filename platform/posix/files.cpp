// Files and folders on a POSIX host.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_holders.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/file_helpers.h"
#include "platform/posix/paths.h"

namespace platform {

using posix::Errno;
using posix::Host;
using posix::ToFileTime;
using posix::UniqueFd;

namespace {

bool StatHost(const std::string& path, struct stat* st) {
  const std::string host = posix::ToHostPath(path);
  return !host.empty() && stat(host.c_str(), st) == 0;
}

bool MatchesPattern(const std::string& name, const std::string& pattern) {
  if (pattern == "*" || pattern == "*.*") return true;
  return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0;
}

// Removes `name` in the open folder `parent`: a file or link at once, a
// folder after its contents. Folders are opened relative to their parent and
// never through a link, so a link swapped in meanwhile is not followed. A
// name already gone counts as removed: a detached removal of the same folder
// (RemoveFolderTreeDetached) may still be at work. Gives 0 or the error
// number.
int RemoveTreeAt(int parent, const std::string& name, int depth) {
  if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  if (depth > 256) return ELOOP;
  const UniqueFd folder = posix::OpenFolderAt(parent, name, O_NOFOLLOW);
  if (!folder) return errno == ENOENT ? 0 : errno;
  std::vector<std::string> names;
  int error = posix::ForEachName(folder.get(), [&](const char* child) { names.push_back(child); });
  for (std::size_t i = 0; error == 0 && i < names.size(); ++i) {
    error = RemoveTreeAt(folder.get(), names[i], depth + 1);
  }
  if (error != 0) return error;
  return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

// Removes what the open folder `folder` holds, as RemoveTreeAt does, with
// only calls that are safe in a process forked from one with threads: no
// allocation, the names read into a buffer on the stack. Every pass reads
// the folder from its start, until a pass finds it empty. Gives 0 or the
// error number.
int EmptyFolderForked(int folder, int depth) {
  if (depth > 64) return ELOOP;
  alignas(struct dirent64) char buffer[4096];
  for (bool empty = false; !empty;) {
    if (lseek(folder, 0, SEEK_SET) != 0) return errno;
    empty = true;
    for (;;) {
      const ssize_t n = getdents64(folder, buffer, sizeof buffer);
      if (n < 0) return errno;
      if (n == 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        empty = false;
        if (unlinkat(folder, name, 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR && errno != EPERM) return errno;
        const int inner = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0 && errno == ENOENT) continue;
        if (inner < 0) return errno;
        const int error = EmptyFolderForked(inner, depth + 1);
        close(inner);
        if (error != 0) return error;
        if (unlinkat(folder, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
      }
    }
  }
  return 0;
}

// The removal process of RemoveFolderTreeDetached: empties the open folder
// `folder`, removes it as `name` in the open folder `parent`, then ends.
// Only calls that are safe after a fork.
[[noreturn]] void RemoveInForkedProcess(int parent, int folder, const char* name) {
  // Nothing of the program's stays open here (its run lock, its log, its
  // standard streams, which a caller may be reading to their end): the two
  // folders become descriptors 3 and 4.
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int standard = 0; standard < 3 && null >= 0; ++standard) dup2(null, standard);
  const int moved = fcntl(folder, F_DUPFD_CLOEXEC, 5);
  if (moved < 0 || dup2(parent, 3) != 3 || dup2(moved, 4) != 4) _exit(1);
  close_range(5, ~0U, 0);
  const int niced = nice(19);
  (void)niced;
  int error = EmptyFolderForked(4, 0);
  if (error == 0 && unlinkat(3, name, AT_REMOVEDIR) != 0 && errno != ENOENT) error = errno;
  _exit(error == 0 ? 0 : 1);
}

class PosixInputFile : public InputFile {
 public:
  explicit PosixInputFile(UniqueFd fd) : fd_(std::move(fd)) {}
  std::ptrdiff_t Read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = read(fd_.get(), buffer, size);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

 private:
  UniqueFd fd_;
};

Status MakeFolder(const std::string& path, mode_t mode) {
  Status status;
  const std::string host = Host(path, &status);
  if (host.empty()) return status;
  const posix::OwnChange change(host);
  if (mkdir(host.c_str(), mode) != 0) return Errno(errno);
  posix::NoteMade(host);
  // The umask may only take bits away; a private folder has none to lose.
  if ((mode & 077) == 0 && chmod(host.c_str(), mode) != 0) return Errno(errno);
  return Status::Ok();
}

}  // namespace

std::string NativePath(const std::string& path) { return posix::ToHostPath(path); }
std::string MappedPath(const std::string& path) { return posix::ToHostPathAsSpelled(path); }

std::vector<std::string> ListNormalFiles(const std::string& folder, const std::string& pattern,
                                         Status* status, std::vector<std::string>* unusable,
                                         std::vector<std::string>* not_regular) {
  std::vector<std::string> names;
  Status outcome;
  const std::string host = Host(folder, &outcome);
  const UniqueFd dir = host.empty() ? UniqueFd() : posix::OpenFolder(host);
  if (!dir) {
    if (status) *status = host.empty() ? outcome : Errno(errno);
    return names;
  }
  // The end of the folder, or a read that failed part of the way.
  const int error = posix::ForEachName(dir.get(), [&](const char* entry) {
    const std::string name = entry;
    if (name[0] == '.') return;  // hidden
    struct stat st;
    if (fstatat(dir.get(), entry, &st, 0) != 0 || S_ISDIR(st.st_mode)) return;
    if (!MatchesPattern(name, pattern)) return;
    if (!S_ISREG(st.st_mode)) {
      if (not_regular) not_regular->push_back(name);
      return;
    }
    if (!posix::IsWindowsFileName(name)) {
      if (unusable) unusable->push_back(name);
      return;
    }
    names.push_back(name);
  });
  if (status) *status = error == 0 ? Status::Ok() : Errno(error);
  return names;
}

std::vector<FileEntry> ListFilesWithTimes(const std::string& folder,
                                          std::vector<std::string>* unusable) {
  std::vector<FileEntry> files;
  const std::string host = posix::ToHostPath(folder);
  const UniqueFd dir = host.empty() ? UniqueFd() : posix::OpenFolder(host);
  if (!dir) return files;
  posix::ForEachName(dir.get(), [&](const char* name) {
    struct stat st;
    if (fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    if (!posix::IsWindowsFileName(name)) {
      if (unusable) unusable->push_back(name);
      return;
    }
    files.push_back({name, ToFileTime(st.st_mtim)});
  });
  return files;
}

Status ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  Status status;
  const std::string host = Host(folder, &status);
  if (host.empty()) return status;
  const UniqueFd dir = posix::OpenFolder(host);
  if (!dir) return Errno(errno);
  int failed = 0;  // the first entry that could not be looked at
  const int error = posix::ForEachName(dir.get(), [&](const char* name) {
    if (failed != 0) return;
    struct stat st;
    if (fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failed = errno;
      return;
    }
    const EntryKind kind = S_ISREG(st.st_mode)   ? EntryKind::kFile
                           : S_ISDIR(st.st_mode) ? EntryKind::kFolder
                                                 : EntryKind::kOther;
    entries->push_back({name, kind});
  });
  if (failed != 0) return Errno(failed);
  return error == 0 ? Status::Ok() : Errno(error);
}

bool FolderIsEmpty(const std::string& folder) {
  Status status;
  const std::string host = Host(folder, &status);
  if (host.empty()) return false;
  const UniqueFd dir = posix::OpenFolder(host);
  if (!dir) return false;
  bool empty = true;
  const int error = posix::ForEachName(dir.get(), [&](const char*) { empty = false; });
  return error == 0 && empty;
}

std::vector<FileEntry> ListFoldersWithTimes(const std::string& folder) {
  std::vector<FileEntry> folders;
  const std::string host = posix::ToHostPath(folder);
  const UniqueFd dir = host.empty() ? UniqueFd() : posix::OpenFolder(host);
  if (!dir) return folders;
  posix::ForEachName(dir.get(), [&](const char* name) {
    struct stat st;
    if (fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return;
    folders.push_back({name, std::max(ToFileTime(st.st_mtim), ToFileTime(st.st_ctim))});
  });
  return folders;
}

// Opens the folder that holds `path`, and gives the name `path` has in it.
Status OpenParentOf(const std::string& path, UniqueFd* parent, std::string* name) {
  Status status;
  const std::string host = Host(path, &status);
  if (host.empty()) return status;
  const auto slash = host.rfind('/');
  *name = slash == std::string::npos ? host : host.substr(slash + 1);
  if (name->empty() || *name == "." || *name == "..") return Errno(EINVAL);
  *parent = posix::OpenFolder(posix::FolderOfHostPath(host));
  if (!*parent) return Errno(errno);
  return Status::Ok();
}

Status RemoveFolderTree(const std::string& path) {
  UniqueFd parent;
  std::string name;
  if (Status opened = OpenParentOf(path, &parent, &name); !opened) return opened;
  const int error = RemoveTreeAt(parent.get(), name, 0);
  return error == 0 ? Status::Ok() : Errno(error);
}

Status RemoveFolderTreeDetached(const std::string& path) {
  UniqueFd parent;
  std::string name;
  if (Status opened = OpenParentOf(path, &parent, &name); !opened) return opened;
  const UniqueFd folder = posix::OpenFolderAt(parent.get(), name, O_NOFOLLOW);
  if (!folder) return Errno(errno);
  // Held by the removal process until it ends, whoever else has the folder
  // open: one who must see the removal done waits for the lock.
  if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return Errno(errno);
  // Forked twice: the removal process is nobody's child to wait for, and
  // the one between ends at once.
  const pid_t between = fork();
  if (between < 0) return Errno(errno);
  if (between == 0) {
    setsid();
    const pid_t remover = fork();
    if (remover == 0) RemoveInForkedProcess(parent.get(), folder.get(), name.c_str());
    _exit(remover < 0 ? 1 : 0);
  }
  int code = 0;
  while (waitpid(between, &code, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(code) || WEXITSTATUS(code) != 0) return Errno(EAGAIN);
  return Status::Ok();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return StatHost(path, &st) && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return StatHost(path, &st) && S_ISDIR(st.st_mode);
}

bool ReadFileFacts(const std::string& path, FileFacts* facts) {
  struct stat st;
  bool found = false;
  const std::string host = posix::ToHostPath(path, &st, &found);
  if (host.empty() || (!found && lstat(host.c_str(), &st) != 0) || !S_ISREG(st.st_mode)) {
    return false;
  }
  facts->size = static_cast<std::uint64_t>(st.st_size);
  facts->modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  facts->changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  facts->volume = static_cast<std::uint64_t>(st.st_dev);
  facts->id = static_cast<std::uint64_t>(st.st_ino);
  // No write bit for its owner is what the read-only attribute is on
  // Windows; an immutable file refuses even the administrator.
  facts->read_only = (st.st_mode & S_IWUSR) == 0 || access(host.c_str(), W_OK) != 0;
  return true;
}

// Nothing holds a file here the way Windows does: a rename replaces a file
// that others have open, and they keep the old data. No copy is ever in use,
// and no holder is known.
std::vector<std::string> ProgramsHolding(const std::vector<std::string>&) { return {}; }

Status RemoveFile(const std::string& path) {
  Status status;
  const std::string host = Host(path, &status);
  if (host.empty()) return status;
  struct stat st;
  if (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Errno(EISDIR);
  const posix::OwnChange change(host);
  if (unlink(host.c_str()) != 0) return Errno(errno);
  posix::NoteRemoved(host);
  return Status::Ok();
}

Status RemoveListedFile(const std::string& folder, const std::string& name) {
  Status status;
  const std::string host = Host(folder, &status);
  if (host.empty()) return status;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return Errno(EINVAL);
  const UniqueFd dir = posix::OpenFolder(host);
  if (!dir) return Errno(errno);
  struct stat st;
  if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return Errno(EISDIR);
  if (unlinkat(dir.get(), name.c_str(), 0) != 0) return Errno(errno);
  return Status::Ok();
}

Status CreateFolder(const std::string& path) { return MakeFolder(path, 0777); }
Status CreatePrivateFolder(const std::string& path) { return MakeFolder(path, 0700); }

Status FreeSpace(const std::string& folder, std::uint64_t* bytes) {
  Status status;
  const std::string host = Host(folder, &status);
  if (host.empty()) return status;
  struct statvfs vfs;
  if (statvfs(host.c_str(), &vfs) != 0) return Errno(errno);
  *bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return Status::Ok();
}

Status RemoveEmptyFolder(const std::string& path) {
  Status status;
  const std::string host = Host(path, &status);
  if (host.empty()) return status;
  const posix::OwnChange change(host);
  if (rmdir(host.c_str()) != 0) return Errno(errno);
  posix::NoteRemoved(host);
  return Status::Ok();
}

// A name that begins with "." is hidden already.
Status HideFolder(const std::string&) { return Status::Ok(); }

Status TempFolder(std::string* path) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string host = (tmpdir && *tmpdir) ? tmpdir : "/tmp";
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    return Status::Fail("cartella temporanea \"" + host + "\": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Status::Fail("cartella temporanea \"" + host + "\": " + std::strerror(ENOTDIR));
  }
  std::string windows = posix::ToWindowsPath(host);
  if (windows.empty())
    return Status::Fail("cartella temporanea \"" + host + "\" non raggiungibile");
  *path = std::move(windows);
  return Status::Ok();
}

std::string NewTempName() {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char random[8];
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      std::abort();  // no strong random source: nothing safe to do
  }
  std::string name = "rad";
  for (unsigned char b : random) name += kDigits[b % 36];
  return name + ".tmp";
}

bool IsFreshTempName(const std::string& name) {
  if (name.size() != 15 || name.compare(0, 3, "rad") != 0 || name.compare(11, 4, ".tmp") != 0) {
    return false;
  }
  for (std::size_t i = 3; i < 11; ++i) {
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'Z'))) return false;
  }
  return true;
}

FileTime Now() { return std::chrono::system_clock::now(); }

namespace posix {

UniqueFd OpenRegularFile(const std::string& host, int extra, Status* status) {
  // Opened without blocking, so that a FIFO with no writer cannot hold the
  // open; looked at before a byte is read.
  UniqueFd fd(open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extra));
  if (!fd) {
    *status = Errno(errno);
    return fd;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    *status = Errno(errno);
    return UniqueFd();
  }
  if (!S_ISREG(st.st_mode)) {
    *status = S_ISDIR(st.st_mode) ? Errno(EISDIR) : Status::Fail(kNotARegularFile);
    return UniqueFd();
  }
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *status = Errno(errno);
    return UniqueFd();
  }
  *status = Status::Ok();
  return fd;
}

}  // namespace posix

std::unique_ptr<InputFile> OpenForReading(const std::string& path, Status* status) {
  *status = Status::Ok();
  const std::string host = Host(path, status);
  if (host.empty()) return nullptr;
  UniqueFd fd = posix::OpenRegularFile(host, 0, status);
  if (!fd) return nullptr;
  return std::make_unique<PosixInputFile>(std::move(fd));
}

namespace {

class PosixHeldFile : public HeldFile {
 public:
  PosixHeldFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  const std::string& native_path() const override { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

}  // namespace

std::unique_ptr<HeldFile> HoldForReading(const std::string& path, Status* status) {
  *status = Status::Ok();
  const std::string host = Host(path, status);
  if (host.empty()) return nullptr;
  UniqueFd fd = posix::OpenRegularFile(host, 0, status);
  if (!fd) return nullptr;
  // Without /proc the name is opened again, as it is named.
  std::string reopen = "/proc/self/fd/" + std::to_string(fd.get());
  if (access(reopen.c_str(), R_OK) != 0) reopen = host;
  return std::make_unique<PosixHeldFile>(std::move(fd), std::move(reopen));
}

Status AppendToFile(const std::string& path, const std::string& text) {
  Status status;
  const std::string host = Host(path, &status);
  if (host.empty()) return status;
  UniqueFd fd;
  {
    const posix::OwnChange change(host);
    fd.reset(open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return Errno(errno);
    posix::NoteMade(host);
  }
  if (const int error = posix::WriteAll(fd.get(), text.data(), text.size())) return Errno(error);
  if (const int error = fd.Close()) return Errno(error);
  return Status::Ok();
}

}  // namespace platform
