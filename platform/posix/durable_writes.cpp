// Durable writes on a POSIX host: files written under a temporary name
// beside their target, flushed and renamed into place; records flushed
// before what they describe; old files kept as links.
#include "platform/durable_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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
    if (committed_) return;
    const posix::OwnChange change(temp_);
    if (!return_to_.empty() && rename(temp_.c_str(), return_to_.c_str()) == 0) {
      posix::NoteRenamed(temp_, return_to_);
    } else if (unlink(temp_.c_str()) == 0) {
      posix::NoteRemoved(temp_);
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
  // The file was moved here from the host path `path`: dropped without a
  // commit, it goes back there.
  void ReturnTo(std::string path) { return_to_ = std::move(path); }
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
  std::string return_to_;  // where a file moved here goes back; empty for a file made here
  Durability durability_;
  mode_t mode_ = 0644;
  bool flushed_ = false;
  bool committed_ = false;
  Status sealed_;                        // the outcome of Seal, once the file is closed
  std::shared_ptr<GroupMembers> group_;  // none outside a flush group
};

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
    if (!done && !posix::FlushOrSyncFileSystem(fd_.get())) return Errno(errno);
    for (auto it = changed_.begin(); it != changed_.end(); it = changed_.erase(it)) {
      if (synced.count(it->second.device)) continue;
      const UniqueFd folder = posix::OpenFolder(it->second.host);
      if (!folder) return Errno(errno);
      if (!posix::FlushOrSyncFileSystem(folder.get())) return Errno(errno);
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

namespace posix {
bool FlushOrSyncFileSystem(int fd) { return fsync(fd) == 0 || syncfs(fd) == 0; }

bool HoldsExpected(int fd, const ExpectedContent& expected) {
  Sha256 hash;
  constexpr std::size_t kBuffer = 1 << 16;
  const std::unique_ptr<char[]> buffer(new char[kBuffer]);  // not zeroed: only read where filled
  std::uint64_t read_so_far = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer.get(), kBuffer, static_cast<off_t>(read_so_far));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    read_so_far += static_cast<std::uint64_t>(n);
    if (read_so_far > expected.size) return false;
    hash.Update(buffer.get(), static_cast<std::size_t>(n));
  }
  return read_so_far == expected.size && hash.Finish() == expected.sha256;
}
}  // namespace posix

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

// Moves the file `source` (one the caller may move: see FlushGroup::
// CopyFilesReplacing) to a temporary name beside `target`, to be committed
// as a copy is; dropped without a commit, it goes back to its name. Null,
// with the failure in `status`, when it does not hold `expected`; null with
// `status` ok when it cannot be moved there (another file system, a name
// that shares its data, a target that is a folder): then it is copied.
std::unique_ptr<PosixAtomicWriter> MoveBeside(const std::string& source, const std::string& target,
                                              Status* status, const ExpectedContent* expected) {
  *status = Status::Ok();
  Status unused;
  const std::string from = Host(source, &unused);
  const std::string to = Host(target, &unused);
  if (from.empty() || to.empty()) return nullptr;
  UniqueFd in = posix::OpenRegularFile(from, O_NOFOLLOW, &unused);
  struct stat st, there;
  // A file with a second name is not moved: the copy would share its data.
  if (!in || fstat(in.get(), &st) != 0 || st.st_nlink != 1) return nullptr;
  if (stat(to.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) return nullptr;
  const std::string folder = posix::FolderOfHostPath(to);
  posix::RemoveLeftoversOnce(folder);
  std::string temp;
  for (int attempt = 0; attempt < 16 && temp.empty(); ++attempt) {
    std::string name = posix::NewSiblingName(folder);
    const posix::OwnChange change(name);
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
      posix::NoteRenamed(from, name);
      temp = std::move(name);
    } else if (errno != EEXIST) {
      return nullptr;  // EXDEV, or no such rename on this file system
    }
  }
  if (temp.empty()) return nullptr;
  auto writer = std::make_unique<PosixAtomicWriter>(std::move(in), temp, to, Durability::kOnDisk);
  writer->ReturnTo(from);
  writer->SetUnixMode(st.st_mode);
  // The file opened is the one moved, and holds what it must.
  struct stat moved;
  if (lstat(temp.c_str(), &moved) != 0 || moved.st_dev != st.st_dev || moved.st_ino != st.st_ino) {
    return nullptr;
  }
  if (expected && !posix::HoldsExpected(writer->fd(), *expected)) {
    *status = Status::Fail(kUnexpectedContent);
    return nullptr;
  }
  return writer;
}

// Writes a copy of `source` beside `target` under a temporary name; the
// caller commits it. With `expected`, what is written is hashed on the way,
// and a copy that does not hold exactly that is dropped. With `movable`,
// the source itself is moved there where it can be (MoveBeside).
std::unique_ptr<PosixAtomicWriter> WriteCopy(const std::string& source, const std::string& target,
                                             Status* status,
                                             const ExpectedContent* expected = nullptr,
                                             bool movable = false) {
  if (movable) {
    auto moved = MoveBeside(source, target, status, expected);
    if (moved || !*status) return moved;
  }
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
      const std::vector<const ExpectedContent*>& expected,
      const std::vector<bool>& movable) override;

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
    const std::vector<const ExpectedContent*>& expected, const std::vector<bool>& movable) {
  PosixRecordFile* records = TakeRecords();
  Status* records_flushed = &records_flushed_;
  std::vector<Status> results(copies.size());
  const auto expected_of = [&](std::size_t i) {
    return i < expected.size() ? expected[i] : nullptr;
  };
  const auto movable_at = [&](std::size_t i) { return i < movable.size() && movable[i]; };
  // A lone copy with no records to share its flush is flushed on its own.
  if (copies.size() == 1 && !records) {
    auto writer =
        WriteCopy(copies[0].first, copies[0].second, &results[0], expected_of(0), movable_at(0));
    if (writer) results[0] = writer->Commit();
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
          writer = WriteCopy(copies[i].first, copies[i].second, &results[i], expected_of(i),
                             movable_at(i));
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
  return PosixFlushGroup(nullptr).CopyFilesReplacing(copies, expected, {});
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
