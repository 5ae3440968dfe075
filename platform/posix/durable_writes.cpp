// Durable writes on a POSIX host: files written under a temporary name
// beside their target, flushed and renamed into place; records flushed
// before what they describe; old files kept as links.
#include "platform/durable_writes.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/descriptors.h"
#include "platform/posix/file_helpers.h"
#include "platform/posix/paths.h"
#include "platform/task_pool.h"

namespace platform {

using posix::Errno;
using posix::Host;
using posix::UniqueFd;

namespace {

class PosixAtomicWriter;
// The files begun by a flush group and not yet gone, by the writer the
// caller holds: what the group commits together.
struct GroupMembers {
  std::mutex lock;
  std::map<const AtomicWriter*, PosixAtomicWriter*> writers;
};

class PosixAtomicWriter : public AtomicWriter {
 public:
  PosixAtomicWriter(UniqueFd fd, std::string temp, std::string target, Durability durability)
      : fd_(std::move(fd)),
        temp_(std::move(temp)),
        target_(std::move(target)),
        durability_(durability) {}
  ~PosixAtomicWriter() override {
    if (group_) {
      const std::lock_guard<std::mutex> hold(group_->lock);
      group_->writers.erase(this);
    }
    fd_.reset();
    if (!committed_) {
      const posix::OwnChange change(temp_);
      if (unlink(temp_.c_str()) == 0) posix::NoteRemoved(temp_);
    }
  }

  Status Write(const void* data, std::size_t size) override {
    const int error = posix::WriteAll(fd_.get(), data, size);
    return error == 0 ? Status::Ok() : Errno(error);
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
    if (fd_) {
      const Status sealed = Seal();
      if (!sealed) return sealed;
    } else if (!sealed_) {
      return sealed_;
    } else if (durability_ == Durability::kOnDisk && !flushed_) {
      // Closed for a flush of its file system that did not happen: the file
      // is flushed on its own.
      const UniqueFd fd(open(temp_.c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd) return Errno(errno);
      if (fsync(fd.get()) != 0) return Errno(errno);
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
  int fd() const { return fd_.get(); }

  // Gives the file its mode, flushes it unless it is flushed already or
  // needs no flush (or `later`: it is to be flushed before the commit, with
  // its file system or on its own), and closes it.
  Status Seal(bool later = false) {
    // A volume that keeps no permission bits (FAT through FUSE) takes the
    // file without them.
    if (fchmod(fd_.get(), mode_) != 0 && errno != ENOSYS && errno != EOPNOTSUPP) {
      sealed_ = Errno(errno);
    } else if (durability_ == Durability::kOnDisk && !flushed_ && !later) {
      if (fsync(fd_.get()) != 0)
        sealed_ = Errno(errno);
      else
        flushed_ = true;
    }
    if (const int error = fd_.Close(); error != 0 && sealed_) sealed_ = Errno(error);
    return sealed_;
  }
  const std::string& temp() const { return temp_; }
  // Makes the file a member of a flush group.
  void Join(std::shared_ptr<GroupMembers> group) {
    group_ = std::move(group);
    const std::lock_guard<std::mutex> hold(group_->lock);
    group_->writers[this] = this;
  }

 private:
  UniqueFd fd_;
  std::string temp_;
  std::string target_;
  Durability durability_;
  mode_t mode_ = 0644;
  bool flushed_ = false;
  bool committed_ = false;
  Status sealed_;                        // the outcome of Seal, once the file is closed
  std::shared_ptr<GroupMembers> group_;  // none outside a flush group
};

// A flush of the file or folder open as `fd` on its own, or of its whole
// file system where it cannot be flushed alone.
bool FlushOrSyncFileSystem(int fd) { return fsync(fd) == 0 || syncfs(fd) == 0; }

class PosixRecordFile : public RecordFile {
 public:
  explicit PosixRecordFile(UniqueFd fd) : fd_(std::move(fd)) {}

  Status Write(const std::string& text) override {
    const int error = posix::WriteAll(fd_.get(), text.data(), text.size());
    return error == 0 ? Status::Ok() : Errno(error);
  }

  Status Flush() override { return FlushExcept({}); }

  // A folder noted already and not flushed since is not looked at again.
  std::unique_ptr<FlushGroup> NewFlushGroup() override;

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
    const bool done = fstat(fd_.get(), &st) == 0 && synced.count(st.st_dev) > 0;
    if (!done && !FlushOrSyncFileSystem(fd_.get())) return Errno(errno);
    for (auto it = changed_.begin(); it != changed_.end(); it = changed_.erase(it)) {
      if (synced.count(it->second.device)) continue;
      const UniqueFd folder = posix::OpenFolder(it->second.host);
      if (!folder) return Errno(errno);
      if (!FlushOrSyncFileSystem(folder.get())) return Errno(errno);
    }
    return Status::Ok();
  }

 private:
  struct Folder {
    std::string host;
    dev_t device;
  };
  UniqueFd fd_;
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
                        const std::vector<dev_t>& devices, PosixRecordFile* records = nullptr) {
  std::set<dev_t> synced;
  const auto count = static_cast<std::size_t>(
      std::count_if(sealed.begin(), sealed.end(), [](auto* w) { return w; }));
  if (count > kFlushEachUpTo) {
    std::map<dev_t, bool> tried;
    for (std::size_t i = 0; i < sealed.size(); ++i) {
      if (!sealed[i]) continue;
      auto it = tried.find(devices[i]);
      if (it == tried.end()) {
        const UniqueFd folder = posix::OpenFolder(posix::FolderOfHostPath(sealed[i]->temp()));
        it = tried.emplace(devices[i], folder && syncfs(folder.get()) == 0).first;
        if (it->second) synced.insert(devices[i]);
      }
      if (it->second) sealed[i]->MarkFlushed();
    }
  }
  return records ? records->FlushExcept(synced) : Status::Ok();
}

}  // namespace

void RemoveLeftoversBeside(const std::string& path) {
  const std::string host = posix::ToHostPath(path);
  if (!host.empty()) posix::RemoveLeftoversOnce(posix::FolderOfHostPath(host));
}

namespace {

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
  posix::RemoveLeftoversOnce(posix::FolderOfHostPath(target));
  std::string temp = posix::FolderOfHostPath(target) + "/.nvtmp-XXXXXX";
  const posix::OwnChange change(temp);
  UniqueFd fd(mkstemp(temp.data()));
  if (!fd) {
    *status = Errno(errno);
    return nullptr;
  }
  posix::NoteMade(temp);
  return std::make_unique<PosixAtomicWriter>(std::move(fd), temp, target, durability);
}

// Writes a copy of `source` beside `target` under a temporary name; the
// caller commits it. With `expected`, what is written is hashed on the way,
// and a copy that does not hold exactly that is dropped.
std::unique_ptr<PosixAtomicWriter> WriteCopy(const std::string& source, const std::string& target,
                                             Status* status,
                                             const ExpectedContent* expected = nullptr) {
  const std::string from = Host(source, status);
  if (from.empty()) return nullptr;
  const UniqueFd in = posix::OpenRegularFile(from, 0, status);
  if (!in) return nullptr;
  struct stat st;
  if (fstat(in.get(), &st) != 0) {
    *status = Errno(errno);
    return nullptr;
  }
  auto writer = BeginPosixWrite(target, status, Durability::kOnDisk);
  if (!writer) return nullptr;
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
    const ssize_t n = copy_file_range(in.get(), nullptr, writer->fd(), nullptr, 1 << 30, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) copied = true;
    if (n <= 0) break;
  }
  if (copied) return writer;
  constexpr std::size_t kBuffer = 1 << 16;
  const std::unique_ptr<char[]> buffer(new char[kBuffer]);  // not zeroed: only read where filled
  for (;;) {
    const ssize_t n = read(in.get(), buffer.get(), kBuffer);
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

Status CopyFileReplacing(const std::string& source, const std::string& target,
                         const ExpectedContent* expected) {
  Status status;
  auto writer = WriteCopy(source, target, &status, expected);
  return writer ? writer->Commit() : status;
}

namespace {

class PosixFlushGroup : public FlushGroup {
 public:
  explicit PosixFlushGroup(PosixRecordFile* records) : records_(records) {}

  bool CommitsTogether() const override { return true; }

  std::unique_ptr<AtomicWriter> BeginWrite(const std::string& path, Status* status) override {
    auto writer = BeginPosixWrite(path, status, Durability::kOnDisk);
    if (writer) writer->Join(members_);
    return writer;
  }

  std::vector<Status> Commit(const std::vector<AtomicWriter*>& writers) override;
  std::vector<Status> CopyFilesReplacing(
      const std::vector<std::pair<std::string, std::string>>& copies,
      const std::vector<const ExpectedContent*>& expected) override;

  Status records_flushed() const override { return records_flushed_; }

 private:
  // The records, for the group's first flush only.
  PosixRecordFile* TakeRecords() { return std::exchange(records_, nullptr); }

  PosixRecordFile* records_;
  Status records_flushed_;
  std::shared_ptr<GroupMembers> members_ = std::make_shared<GroupMembers>();
};

std::unique_ptr<FlushGroup> PosixRecordFile::NewFlushGroup() {
  return std::make_unique<PosixFlushGroup>(this);
}

std::vector<Status> PosixFlushGroup::Commit(const std::vector<AtomicWriter*>& writers) {
  std::vector<Status> results(writers.size());
  // Closed first, so that no descriptor waits.
  std::vector<dev_t> devices(writers.size());
  std::vector<PosixAtomicWriter*> posix(writers.size(), nullptr);
  for (std::size_t i = 0; i < writers.size(); ++i) {
    PosixAtomicWriter* writer = nullptr;
    {
      const std::lock_guard<std::mutex> hold(members_->lock);
      const auto member = members_->writers.find(writers[i]);
      if (member != members_->writers.end()) writer = member->second;
    }
    struct stat st;
    if (!writer || writer->fd() < 0 || fstat(writer->fd(), &st) != 0) continue;
    devices[i] = st.st_dev;
    posix[i] = writer;
    writer->Seal(true);  // the commit tells its outcome
  }
  PosixRecordFile* records = TakeRecords();
  const Status flushed = FlushFileSystems(posix, devices, records);
  if (records) records_flushed_ = flushed;
  // The records are not on the disk: nothing they describe is made, and the
  // temporary files go with their writers.
  if (!flushed) return std::vector<Status>(writers.size(), flushed);
  for (std::size_t i = 0; i < writers.size(); ++i) results[i] = writers[i]->Commit();
  return results;
}

std::vector<Status> PosixFlushGroup::CopyFilesReplacing(
    const std::vector<std::pair<std::string, std::string>>& copies,
    const std::vector<const ExpectedContent*>& expected) {
  PosixRecordFile* records = TakeRecords();
  Status* records_flushed = &records_flushed_;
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

}  // namespace

std::unique_ptr<FlushGroup> NewFlushGroup() { return std::make_unique<PosixFlushGroup>(nullptr); }

std::vector<Status> CopyFilesReplacing(
    const std::vector<std::pair<std::string, std::string>>& copies,
    const std::vector<const ExpectedContent*>& expected) {
  return PosixFlushGroup(nullptr).CopyFilesReplacing(copies, expected);
}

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

// A new name of the leftover form (IsLeftoverTempName) in the host folder
// `folder`.
std::string NewSiblingName(const std::string& folder) {
  static constexpr char kLetters[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  unsigned char random[6];
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) std::abort();  // no strong random source: nothing safe to do
    got += static_cast<std::size_t>(n);
  }
  std::string name = folder + "/.nvtmp-";
  for (const unsigned char c : random) name += kLetters[c % (sizeof kLetters - 1)];
  return name;
}

// Makes a second name for the kept `from` beside `to` (a link to its data,
// or a symbolic link made again): the temporary name, or empty with the
// error in `error`.
std::string LinkBeside(const std::string& from, const std::string& to, bool symbolic, int* error) {
  const std::string folder = posix::FolderOfHostPath(to);
  posix::RemoveLeftoversOnce(folder);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temp = NewSiblingName(folder);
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
  if (!FlushOrSyncFileSystem(folder.get())) return Errno(errno);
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
  if (!FlushOrSyncFileSystem(dir.get())) return Errno(errno);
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
  if (!FlushOrSyncFileSystem(dir.get())) return Errno(errno);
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

std::unique_ptr<RecordFile> OpenRecordFile(const std::string& path, Status* status) {
  *status = Status::Ok();
  const std::string host = Host(path, status);
  if (host.empty()) return nullptr;
  const posix::OwnChange change(host);
  UniqueFd fd(open(host.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644));
  if (!fd) {
    *status = Errno(errno);
    return nullptr;
  }
  posix::NoteMade(host);
  return std::make_unique<PosixRecordFile>(std::move(fd));
}

}  // namespace platform
