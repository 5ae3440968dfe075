// File system service on a POSIX host.
#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/paths.h"
#include "platform/task_pool.h"

namespace platform {
namespace {

Status Errno(int error) { return Status::Fail(std::strerror(error)); }

std::string Host(const std::string& path, Status* status) {
  std::string host = posix::ToHostPath(path);
  if (host.empty() && status) *status = Status::Fail("percorso non raggiungibile");
  return host;
}

bool StatHost(const std::string& path, struct stat* st) {
  const std::string host = posix::ToHostPath(path);
  return !host.empty() && stat(host.c_str(), st) == 0;
}

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

FileTime ToFileTime(const struct timespec& t) {
  const auto since_epoch = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  return FileTime(std::chrono::duration_cast<FileTime::duration>(since_epoch));
}

// Leftover removal: on or off, and the folders (device and inode, whatever
// path led there) this process has written into since it was turned on.
std::mutex g_leftover_mutex;
bool g_leftover_removal = false;
std::set<std::pair<dev_t, ino_t>> g_visited_folders;
std::set<std::string> g_visited_paths;  // the paths that led there, to skip a look

// The first time this process writes into host folder `folder`, removes the
// user's leftover temporary files from it. Writers may run on several
// threads: a second writer into the same folder waits until the sweep is
// over, and the sweep never sees a temporary file of this process, since
// none was made there before it.
void RemoveLeftoversOnce(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_leftover_mutex);
  if (!g_leftover_removal || g_visited_paths.count(folder)) return;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return;
  }
  g_visited_paths.insert(folder);
  if (!g_visited_folders.insert({st.st_dev, st.st_ino}).second) {
    close(fd);
    return;
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = readdir(dir)) {
    if (IsLeftoverTempName(entry->d_name)) leftovers.push_back(entry->d_name);
  }
  for (const auto& name : leftovers) {
    struct stat file;
    if (fstatat(fd, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode) &&
        file.st_uid == geteuid()) {
      unlinkat(fd, name.c_str(), 0);  // a failure leaves the file for a later run
    }
  }
  closedir(dir);
}

// Removes `name` in the open folder `parent`: a file or link at once, a
// folder after its contents. Folders are opened relative to their parent and
// never through a link, so a link swapped in meanwhile is not followed.
// Gives 0 or the error number.
int RemoveTreeAt(int parent, const std::string& name, int depth) {
  if (unlinkat(parent, name.c_str(), 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  if (depth > 256) return ELOOP;
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int error = errno;
    close(fd);
    return error;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  int error = 0;
  for (const auto& child : names) {
    if ((error = RemoveTreeAt(fd, child, depth + 1)) != 0) break;
  }
  closedir(dir);
  if (error != 0) return error;
  return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

bool MatchesPattern(const std::string& name, const std::string& pattern) {
  if (pattern == "*" || pattern == "*.*") return true;
  return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0;
}

class PosixInputFile : public InputFile {
 public:
  explicit PosixInputFile(int fd) : fd_(fd) {}
  ~PosixInputFile() override { close(fd_); }
  std::ptrdiff_t Read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = read(fd_, buffer, size);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

 private:
  int fd_;
};

class PosixAtomicWriter : public AtomicWriter {
 public:
  PosixAtomicWriter(int fd, std::string temp, std::string target, Durability durability)
      : fd_(fd), temp_(std::move(temp)), target_(std::move(target)), durability_(durability) {}
  ~PosixAtomicWriter() override {
    if (fd_ >= 0) close(fd_);
    if (!committed_) {
      const posix::OwnChange change(temp_);
      if (unlink(temp_.c_str()) == 0) posix::NoteRemoved(temp_);
    }
  }

  Status Write(const void* data, std::size_t size) override {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = write(fd_, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno(errno);
      }
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return Status::Ok();
  }

  // A file the program writes stays writable by its owner, so that the next
  // update can replace it; a source that was read-only does not pass that on.
  void SetUnixMode(std::uint32_t mode) override { mode_ = (mode & 07777) | S_IWUSR; }

  Status Commit() override {
    // A target that nobody may write to was made read-only on purpose: it is
    // not replaced, as on Windows.
    struct stat target;
    if (lstat(target_.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
        (target.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      return Errno(EACCES);
    }
    if (fd_ >= 0) {
      const Status sealed = Seal();
      if (!sealed) return sealed;
    } else if (!sealed_) {
      return sealed_;
    } else if (durability_ == Durability::kOnDisk && !flushed_) {
      // Closed for a flush of its file system that did not happen: the file
      // is flushed on its own.
      const int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return Errno(errno);
      const int flushed = fsync(fd);
      const int error = errno;
      close(fd);
      if (flushed != 0) return Errno(error);
    }
    const posix::OwnChange change(target_);
    if (rename(temp_.c_str(), target_.c_str()) != 0) return Errno(errno);
    committed_ = true;
    posix::NoteRenamed(temp_, target_);
    return Status::Ok();
  }

  // The file's data is on the disk already (see CopyFilesReplacing); the
  // commit only renames it.
  void MarkFlushed() { flushed_ = true; }
  int fd() const { return fd_; }

  // Gives the file its mode, flushes it unless it is flushed already or
  // needs no flush (or `later`: it is to be flushed before the commit, with
  // its file system or on its own), and closes it.
  Status Seal(bool later = false) {
    // A volume that keeps no permission bits (FAT through FUSE) takes the
    // file without them.
    if (fchmod(fd_, mode_) != 0 && errno != ENOSYS && errno != EOPNOTSUPP) {
      sealed_ = Errno(errno);
    } else if (durability_ == Durability::kOnDisk && !flushed_ && !later) {
      if (fsync(fd_) != 0)
        sealed_ = Errno(errno);
      else
        flushed_ = true;
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && sealed_) sealed_ = Errno(errno);
    return sealed_;
  }
  const std::string& temp() const { return temp_; }

 private:
  int fd_;
  std::string temp_;
  std::string target_;
  Durability durability_;
  mode_t mode_ = 0644;
  bool flushed_ = false;
  bool committed_ = false;
  Status sealed_;  // the outcome of Seal, once the file is closed
};

}  // namespace

std::string NativePath(const std::string& path) { return posix::ToHostPath(path); }

std::vector<std::string> ListNormalFiles(const std::string& folder, const std::string& pattern,
                                         Status* status, std::vector<std::string>* unusable) {
  std::vector<std::string> names;
  Status outcome;
  const std::string host = Host(folder, &outcome);
  DIR* dir = host.empty() ? nullptr : opendir(host.c_str());
  if (!dir) {
    if (status) *status = host.empty() ? outcome : Errno(errno);
    return names;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      // The end of the folder, or a read that failed part of the way.
      outcome = errno == 0 ? Status::Ok() : Errno(errno);
      break;
    }
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;  // hidden
    struct stat st;
    if (stat((host + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!MatchesPattern(name, pattern)) continue;
    if (!posix::IsWindowsFileName(name)) {
      if (unusable) unusable->push_back(name);
      continue;
    }
    names.push_back(name);
  }
  closedir(dir);
  if (status) *status = outcome;
  return names;
}

std::vector<FileEntry> ListFilesWithTimes(const std::string& folder,
                                          std::vector<std::string>* unusable) {
  std::vector<FileEntry> files;
  const std::string host = posix::ToHostPath(folder);
  if (host.empty()) return files;
  DIR* dir = opendir(host.c_str());
  if (!dir) return files;
  while (const dirent* entry = readdir(dir)) {
    struct stat st;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (lstat((host + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!posix::IsWindowsFileName(name)) {
      if (unusable) unusable->push_back(name);
      continue;
    }
    files.push_back({name, ToFileTime(st.st_mtim)});
  }
  closedir(dir);
  return files;
}

Status ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  Status status;
  const std::string host = Host(folder, &status);
  if (host.empty()) return status;
  DIR* dir = opendir(host.c_str());
  if (!dir) return Errno(errno);
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (!entry) {
      const int error = errno;
      closedir(dir);
      return error == 0 ? Status::Ok() : Errno(error);
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (lstat((host + "/" + name).c_str(), &st) != 0) {
      const int error = errno;
      closedir(dir);
      return Errno(error);
    }
    const EntryKind kind = S_ISREG(st.st_mode)   ? EntryKind::kFile
                           : S_ISDIR(st.st_mode) ? EntryKind::kFolder
                                                 : EntryKind::kOther;
    entries->push_back({name, kind});
  }
}

std::vector<FileEntry> ListFoldersWithTimes(const std::string& folder) {
  std::vector<FileEntry> folders;
  const std::string host = posix::ToHostPath(folder);
  if (host.empty()) return folders;
  DIR* dir = opendir(host.c_str());
  if (!dir) return folders;
  while (const dirent* entry = readdir(dir)) {
    struct stat st;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    folders.push_back({name, std::max(ToFileTime(st.st_mtim), ToFileTime(st.st_ctim))});
  }
  closedir(dir);
  return folders;
}

Status RemoveFolderTree(const std::string& path) {
  Status status;
  const std::string host = Host(path, &status);
  if (host.empty()) return status;
  const auto slash = host.rfind('/');
  const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Errno(EINVAL);
  const int parent =
      open(posix::FolderOfHostPath(host).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return Errno(errno);
  const int error = RemoveTreeAt(parent, name, 0);
  close(parent);
  return error == 0 ? Status::Ok() : Errno(error);
}

bool IsLeftoverTempName(const std::string& name) {
  // mkstemp's form, as BeginAtomicWrite asks for it: ".nvtmp-" and six
  // letters or digits.
  constexpr char kPrefix[] = ".nvtmp-";
  constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
  if (name.size() != kPrefixSize + 6 || name.compare(0, kPrefixSize, kPrefix) != 0) return false;
  for (std::size_t i = kPrefixSize; i < name.size(); ++i) {
    if (!IsAsciiAlnum(name[i])) return false;
  }
  return true;
}

void SetLeftoverRemoval(bool enabled) {
  std::lock_guard<std::mutex> lock(g_leftover_mutex);
  g_leftover_removal = enabled;
  g_visited_folders.clear();
  g_visited_paths.clear();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return StatHost(path, &st) && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return StatHost(path, &st) && S_ISDIR(st.st_mode);
}

namespace {

// A flush of the file or folder open as `fd` on its own, or of its whole
// file system where it cannot be flushed alone.
bool FlushOrSyncFileSystem(int fd) { return fsync(fd) == 0 || syncfs(fd) == 0; }

class PosixRecordFile : public RecordFile {
 public:
  explicit PosixRecordFile(int fd) : fd_(fd) {}
  ~PosixRecordFile() override { close(fd_); }

  Status Write(const std::string& text) override {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Errno(errno);
      done += static_cast<std::size_t>(n);
    }
    return Status::Ok();
  }

  Status Flush() override { return FlushExcept({}); }

  // A folder noted already and not flushed since is not looked at again.
  void FolderChanged(const std::string& folder) override {
    if (changed_.count(folder)) return;
    Status status;
    const std::string host = Host(folder, &status);
    struct stat st;
    if (!host.empty() && stat(host.c_str(), &st) == 0) changed_[folder] = {host, st.st_dev};
  }

  // Flushes the records and the changed folders, leaving out those on the
  // file systems in `synced`, flushed whole since they were written. A name
  // made in a folder reaches the disk with a flush of that folder.
  Status FlushExcept(const std::set<dev_t>& synced) {
    struct stat st;
    const bool done = fstat(fd_, &st) == 0 && synced.count(st.st_dev) > 0;
    if (!done && !FlushOrSyncFileSystem(fd_)) return Errno(errno);
    for (auto it = changed_.begin(); it != changed_.end(); it = changed_.erase(it)) {
      if (synced.count(it->second.device)) continue;
      const int folder = open(it->second.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder < 0) return Errno(errno);
      const bool flushed = FlushOrSyncFileSystem(folder);
      const int error = errno;
      close(folder);
      if (!flushed) return Errno(error);
    }
    return Status::Ok();
  }

 private:
  struct Folder {
    std::string host;
    dev_t device;
  };
  int fd_;
  std::map<std::string, Folder> changed_;  // by the folder's path as noted
};

// Up to this many files are flushed one by one: a flush of their whole file
// system would also write out whatever else was written there and is not
// yet on the disk, such as a package extracted into the scratch folder,
// which never needs to be.
constexpr std::size_t kFlushEachUpTo = 8;

// Brings the sealed writers' data (closed; null for none) to the disk before
// they are committed. More than kFlushEachUpTo files are flushed with one
// flush of each file system (`devices`, one each), made through the folder
// of its first file, and marked flushed: a flush of each file would wait for
// a journal commit of its own. Fewer, and the files of a file system whose
// flush fails, are flushed one by one at commit (unless sealed with a flush
// of their own). With `records` (null for none), the record file and its
// changed folders are brought there too, by the same flushes where they lie
// on those file systems, on their own otherwise; gives whether they got
// there.
Status FlushFileSystems(const std::vector<PosixAtomicWriter*>& sealed,
                        const std::vector<dev_t>& devices, RecordFile* records = nullptr) {
  std::set<dev_t> synced;
  const auto count = static_cast<std::size_t>(
      std::count_if(sealed.begin(), sealed.end(), [](auto* w) { return w; }));
  if (count > kFlushEachUpTo) {
    std::map<dev_t, bool> tried;
    for (std::size_t i = 0; i < sealed.size(); ++i) {
      if (!sealed[i]) continue;
      auto it = tried.find(devices[i]);
      if (it == tried.end()) {
        const int folder = open(posix::FolderOfHostPath(sealed[i]->temp()).c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        it = tried.emplace(devices[i], folder >= 0 && syncfs(folder) == 0).first;
        if (folder >= 0) close(folder);
        if (it->second) synced.insert(devices[i]);
      }
      if (it->second) sealed[i]->MarkFlushed();
    }
  }
  if (!records) return Status::Ok();
  auto* posix = dynamic_cast<PosixRecordFile*>(records);
  return posix ? posix->FlushExcept(synced) : records->Flush();
}

std::unique_ptr<PosixAtomicWriter> BeginPosixWrite(const std::string& path, Status* status,
                                                   Durability durability) {
  *status = Status::Ok();
  const std::string target = Host(path, status);
  if (target.empty()) return nullptr;
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *status = Errno(EISDIR);
    return nullptr;
  }
  RemoveLeftoversOnce(posix::FolderOfHostPath(target));
  std::string temp = posix::FolderOfHostPath(target) + "/.nvtmp-XXXXXX";
  const posix::OwnChange change(temp);
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *status = Errno(errno);
    return nullptr;
  }
  posix::NoteMade(temp);
  return std::make_unique<PosixAtomicWriter>(fd, temp, target, durability);
}

// Writes a copy of `source` beside `target` under a temporary name; the
// caller commits it. With `expected`, what is written is hashed on the way,
// and a copy that does not hold exactly that is dropped.
std::unique_ptr<PosixAtomicWriter> WriteCopy(const std::string& source, const std::string& target,
                                             Status* status,
                                             const ExpectedContent* expected = nullptr) {
  const std::string from = Host(source, status);
  if (from.empty()) return nullptr;
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *status = Errno(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    *status = Errno(S_ISDIR(st.st_mode) ? EISDIR : errno);
    close(in);
    return nullptr;
  }
  auto writer = BeginPosixWrite(target, status, Durability::kOnDisk);
  if (!writer) {
    close(in);
    return nullptr;
  }
  writer->SetUnixMode(st.st_mode);
  // In the kernel where the file systems can (no copy through this
  // process); otherwise, or after a partial copy fails, through a buffer. A
  // copy that must hold a signed content goes through the buffer, where its
  // bytes are hashed as they are written.
  std::optional<Sha256> hash;
  if (expected) hash.emplace();
  std::uint64_t written = 0;
  bool copied = false;
  while (!hash) {
    const ssize_t n = copy_file_range(in, nullptr, writer->fd(), nullptr, 1 << 30, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) copied = true;
    if (n <= 0) break;
  }
  if (copied) {
    close(in);
    return writer;
  }
  constexpr std::size_t kBuffer = 1 << 16;
  const std::unique_ptr<char[]> buffer(new char[kBuffer]);  // not zeroed: only read where filled
  for (;;) {
    const ssize_t n = read(in, buffer.get(), kBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *status = Errno(errno);
      writer.reset();
      break;
    }
    if (n == 0) break;
    const std::size_t size = static_cast<std::size_t>(n);
    written += size;
    // A source that grew past what it must hold is not read to its end.
    if (hash && written > expected->size) {
      *status = Status::Fail(kUnexpectedContent);
      writer.reset();
      break;
    }
    if (hash) hash->Update(buffer.get(), size);
    *status = writer->Write(buffer.get(), size);
    if (!*status) {
      writer.reset();
      break;
    }
  }
  close(in);
  if (writer && hash && (written != expected->size || hash->Finish() != expected->sha256)) {
    *status = Status::Fail(kUnexpectedContent);
    writer.reset();
  }
  return writer;
}

}  // namespace

std::unique_ptr<AtomicWriter> BeginAtomicWrite(const std::string& path, Status* status,
                                               Durability durability) {
  return BeginPosixWrite(path, status, durability);
}

bool CommitsTogether() { return true; }

std::vector<Status> CommitTogether(const std::vector<AtomicWriter*>& writers) {
  std::vector<Status> results(writers.size());
  // Closed first, so that no descriptor waits.
  std::vector<dev_t> devices(writers.size());
  std::vector<PosixAtomicWriter*> posix(writers.size(), nullptr);
  for (std::size_t i = 0; i < writers.size(); ++i) {
    auto* writer = dynamic_cast<PosixAtomicWriter*>(writers[i]);
    struct stat st;
    if (!writer || writer->fd() < 0 || fstat(writer->fd(), &st) != 0) continue;
    devices[i] = st.st_dev;
    posix[i] = writer;
    writer->Seal(true);  // the commit tells its outcome
  }
  FlushFileSystems(posix, devices);
  for (std::size_t i = 0; i < writers.size(); ++i) results[i] = writers[i]->Commit();
  return results;
}

Status CopyFileReplacing(const std::string& source, const std::string& target,
                         const ExpectedContent* expected) {
  Status status;
  auto writer = WriteCopy(source, target, &status, expected);
  return writer ? writer->Commit() : status;
}

std::vector<Status> CopyFilesReplacing(
    const std::vector<std::pair<std::string, std::string>>& copies,
    const std::vector<const ExpectedContent*>& expected) {
  Status ignored;
  return CopyFilesReplacing(copies, expected, nullptr, &ignored);
}

std::vector<Status> CopyFilesReplacing(
    const std::vector<std::pair<std::string, std::string>>& copies,
    const std::vector<const ExpectedContent*>& expected, RecordFile* records,
    Status* records_flushed) {
  *records_flushed = Status::Ok();
  std::vector<Status> results(copies.size());
  const auto expected_of = [&](std::size_t i) {
    return i < expected.size() ? expected[i] : nullptr;
  };
  // A lone copy with no records to share its flush is flushed on its own.
  if (copies.size() == 1 && !records) {
    results[0] = CopyFileReplacing(copies[0].first, copies[0].second, expected_of(0));
    return results;
  }
  if (records && copies.empty()) {
    // No copy to share a flush with.
    *records_flushed = records->Flush();
    if (!*records_flushed) return std::vector<Status>(copies.size(), *records_flushed);
    records = nullptr;
  }
  if (copies.empty()) return results;
  // The copies of a chunk are written by several threads; then one flush of
  // each file system they are on brings them all to the disk together, where
  // a flush of each file would wait for a journal commit of its own; then
  // they are renamed into place. A flush of the file system that fails is
  // made again file by file, so that each copy has its own outcome. The
  // records, when given, join the first chunk's flush. A chunk of a few
  // copies is flushed file by file, each by the thread that wrote it (see
  // kFlushEachUpTo).
  // A chunk is as large as the batches the update list makes, so that each
  // takes one flush; the files are closed once flushed, not held open.
  constexpr std::size_t kChunk = 512;
  constexpr unsigned kThreads = 8;
  // No more threads than copies; none for a lone one, made on this thread.
  TaskPool pool(TaskPool::ThreadsFor(copies.size(), kThreads), 2 * kThreads);
  for (std::size_t start = 0; start < copies.size(); start += kChunk) {
    const std::size_t end = std::min(copies.size(), start + kChunk);
    std::vector<std::unique_ptr<PosixAtomicWriter>> writers(end - start);
    std::vector<dev_t> devices(end - start);
    const bool each = end - start <= kFlushEachUpTo;
    {
      for (std::size_t i = start; i < end; ++i) {
        pool.Submit([&, i] {
          auto& writer = writers[i - start];
          writer = WriteCopy(copies[i].first, copies[i].second, &results[i], expected_of(i));
          struct stat st;
          if (!writer) return;
          if (fstat(writer->fd(), &st) != 0) {
            writer->Seal();  // flushed on its own
            return;
          }
          devices[i - start] = st.st_dev;
          writer->Seal(!each);  // the commit tells its outcome
        });
      }
      pool.Wait();
    }
    std::vector<PosixAtomicWriter*> sealed;
    for (auto& writer : writers)
      sealed.push_back(writer && writer->fd() < 0 ? writer.get() : nullptr);
    const Status flushed = FlushFileSystems(sealed, devices, start == 0 ? records : nullptr);
    if (!flushed) {
      // The records are not on the disk: nothing they describe is made, and
      // the temporary files go with their writers.
      *records_flushed = flushed;
      std::fill(results.begin(), results.end(), flushed);
      return results;
    }
    for (std::size_t i = start; i < end; ++i) {
      if (writers[i - start]) results[i] = writers[i - start]->Commit();
    }
  }
  return results;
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
  const int dir = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Errno(errno);
  struct stat st;
  int error = 0;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (unlinkat(dir, name.c_str(), 0) != 0)
    error = errno;
  close(dir);
  return error ? Errno(error) : Status::Ok();
}

namespace {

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
  // A folder or anything else is no file to keep: what was to be written
  // over it fails on its own.
  if (!S_ISREG(st.st_mode)) return Status::Ok();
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

std::unique_ptr<RecordFile> OpenRecordFile(const std::string& path, Status* status) {
  *status = Status::Ok();
  const std::string host = Host(path, status);
  if (host.empty()) return nullptr;
  const posix::OwnChange change(host);
  const int fd = open(host.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    *status = Errno(errno);
    return nullptr;
  }
  posix::NoteMade(host);
  return std::make_unique<PosixRecordFile>(fd);
}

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

std::unique_ptr<InputFile> OpenForReading(const std::string& path, Status* status) {
  *status = Status::Ok();
  const std::string host = Host(path, status);
  if (host.empty()) return nullptr;
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *status = Errno(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    *status = Errno(EISDIR);
    return nullptr;
  }
  return std::make_unique<PosixInputFile>(fd);
}

Status AppendToFile(const std::string& path, const std::string& text) {
  Status status;
  const std::string host = Host(path, &status);
  if (host.empty()) return status;
  int fd;
  {
    const posix::OwnChange change(host);
    fd = open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Errno(errno);
    posix::NoteMade(host);
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      return Errno(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) return Errno(errno);
  return Status::Ok();
}

std::string AnsiToUtf8(const std::string& text) {
  // Windows-1252 from 0x80 to 0x9F; the five bytes it leaves undefined map to
  // the C1 controls of the same value, as Windows converts them.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    const char32_t code = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

}  // namespace platform
