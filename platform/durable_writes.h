// Durable writes: a file is written under a temporary name beside its
// target and takes its name only once complete (and, unless it is scratch,
// on the disk); records that must reach the disk before what they describe;
// old files kept for undo; leftovers of interrupted writes. Every path is in
// Windows form, UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/signature.h"
#include "platform/status.h"

namespace platform {

// What a copy must hold when its source was signed: the size and SHA-256
// that the signature lists for it.
struct ExpectedContent {
  std::uint64_t size = 0;
  Sha256Digest sha256{};
};
// The reason of a copy refused because it did not hold what was expected.
inline constexpr const char* kUnexpectedContent = "contenuto diverso da quello firmato";

// Copies `source` onto `target`, replacing it. The data goes to a temporary
// name beside the target first and is renamed into place once complete, so
// the target is never left half-written. Creates no folders. A source or
// target that another program holds open gives a Status that is in_use().
// With `expected`, the bytes written are hashed as they are written; a copy
// that does not hold exactly the expected content is a failure
// (kUnexpectedContent) and the target stays as it was, whatever the source
// became after it was checked. A source that is not a regular file (a
// FIFO, a device) is refused without waiting on it (kNotARegularFile).
Status CopyFileReplacing(const std::string& source, const std::string& target,
                         const ExpectedContent* expected = nullptr);
// Makes each copy as CopyFileReplacing does, several at once, so that their
// waits on the disk overlap. No target may be another copy's source or
// target. `expected`, when not empty, holds one entry per copy (nullptr for
// none). One status per copy, in their order.
std::vector<Status> CopyFilesReplacing(
    const std::vector<std::pair<std::string, std::string>>& copies,
    const std::vector<const ExpectedContent*>& expected = {});
// Keeps the file at `path` under `keep_path` (which must not exist yet): a
// hard link to the same data where the volume allows one, a copy otherwise,
// written as CopyFileReplacing writes. A read-only file is kept as a copy:
// a link would share its attributes, and what is later done to the kept one
// would be done to the live one. A symbolic link is kept as a link to the
// same place (kSymbolicLink); on Windows, a link to a file (a symbolic link
// or another reparse point that stands for a name) is kept holding the same
// reparse point. A link that cannot be made again as it is (on Windows, a
// symbolic link without the right to make one) is not kept, and that is a
// failure, so that it is never replaced; so is a link to a folder on
// Windows (a junction), which nothing is written through. kMissing when
// there is no file at `path` (nothing, or a folder): nothing is kept, and
// that is no failure.
enum class KeptAs { kMissing, kLink, kCopy, kSymbolicLink };
Status KeepFile(const std::string& path, const std::string& keep_path, KeptAs* kept);
// Puts what KeepFile kept under `keep_path` back at `path`, replacing what
// is there, and brings the change to the disk before it returns. The kept
// one stays where it is: a second link to its data is made beside `path`
// under a temporary name and renamed into place, so that no data is written
// (a full volume does not stop it); a symbolic link is made again as one.
// Where no link can be made (another volume, a volume without links) it is
// copied as CopyFileReplacing copies. A target made read-only is not
// replaced, as with AtomicWriter::Commit.
Status RestoreKept(const std::string& keep_path, const std::string& path);
// Whether `path` is the very file kept as `keep_path` (KeepFile made a
// link): two names of one file. False for a copy, another file, or when
// either cannot be looked at. It needs no right to read the file, so it
// answers for a file another program holds open.
bool IsKeptLinkOf(const std::string& keep_path, const std::string& path);
// Renames `from` in `folder` to `to`, which must not exist; the change is on
// the disk when it returns. Either is a plain name in `folder`.
Status RenameInFolder(const std::string& folder, const std::string& from, const std::string& to);

// Brings to the disk the names made in and removed from the folder
// `folder`: a file deleted there stays deleted after a power cut. A folder
// that is no longer there is no failure (its removal is its parent's).
Status FlushFolder(const std::string& folder);

class FlushGroup;

// A file that records are appended to, each of which must be on the disk
// before what it describes happens. Write() hands the text to the system at
// once (a program killed afterwards loses nothing of it); Flush() brings
// everything written so far to the disk, and with it the names made in the
// folders given to FolderChanged since the last flush (the record file's
// own name, the folders made for it, the files kept beside it).
class RecordFile {
 public:
  virtual ~RecordFile() = default;
  virtual Status Write(const std::string& text) = 0;
  virtual Status Flush() = 0;
  // A name was made in `folder` (a file, a link or a folder) that the
  // records will describe: the next flush brings it to the disk too.
  virtual void FolderChanged(const std::string& folder) = 0;
  // A flush group (below) to which these records are attached: the records
  // written since the last flush, with the folders noted, are on the disk
  // before the first file of the group takes its name, brought there with
  // the group's files where the host can. The record file must outlive it.
  virtual std::unique_ptr<FlushGroup> NewFlushGroup() = 0;
};
// Opens `path` for appending, creating it when missing.
std::unique_ptr<RecordFile> OpenRecordFile(const std::string& path, Status* status);

// A file being written under a temporary name beside its final path. Commit()
// renames it into place (replacing what is there); destroying it without a
// commit removes the temporary file and leaves the target untouched.
class AtomicWriter {
 public:
  virtual ~AtomicWriter() = default;
  virtual Status Write(const void* data, std::size_t size) = 0;
  // Sets the Unix permission bits the file gets (ignored where there are none).
  virtual void SetUnixMode(std::uint32_t mode) = 0;
  virtual Status Commit() = 0;
};
// How far a written file must have got before Commit() renames it into place.
enum class Durability {
  // On the disk: after a power cut the target is the old file or the whole
  // new one.
  kOnDisk,
  // Handed to the system only. For files in a scratch folder that the run
  // only reads and copies out of, and that a run after a power cut makes
  // anew: their copies are what must reach the disk.
  kScratch,
};
std::unique_ptr<AtomicWriter> BeginAtomicWrite(const std::string& path, Status* status,
                                               Durability durability = Durability::kOnDisk);
// Files written together, each of them on the disk before it takes its
// name (as with Commit()), and records attached to the group
// (RecordFile::NewFlushGroup) on the disk before the first file of the group
// takes its name. Records that do not get there leave every file of the
// group where it was. Files of a group may be begun from several threads at
// once; a group commits or copies from one thread at a time.
class FlushGroup {
 public:
  virtual ~FlushGroup() = default;
  // Whether committing together gains anything here, so that a caller may
  // gather files for it; elsewhere each is as well committed on its own.
  virtual bool CommitsTogether() const = 0;
  // Begins a file of the group, as BeginAtomicWrite does (to be on the
  // disk). Its own Commit() commits it alone, outside the group.
  virtual std::unique_ptr<AtomicWriter> BeginWrite(const std::string& path, Status* status) = 0;
  // Commits files begun by BeginWrite, in their order, one outcome each
  // (any other writer is committed on its own).
  virtual std::vector<Status> Commit(const std::vector<AtomicWriter*>& writers) = 0;
  // Makes each copy as CopyFilesReplacing does, the copies being files of
  // the group. `movable`, when not empty, tells for each copy whether its
  // source is a file of the caller's own that nothing reads afterwards
  // (checked, as for any copy, against `expected`): where the host can, its
  // data is then moved beside the target instead of copied, with the same
  // checks and the same flush before it takes its name, and a copy that is
  // not made puts it back. Elsewhere it is copied.
  virtual std::vector<Status> CopyFilesReplacing(
      const std::vector<std::pair<std::string, std::string>>& copies,
      const std::vector<const ExpectedContent*>& expected = {},
      const std::vector<bool>& movable = {}) = 0;
  // Whether the attached records got to the disk: when they did not, no
  // file was committed or copied, and each outcome is that failure. Ok
  // without records.
  virtual Status records_flushed() const = 0;
};
// A group with no records attached.
std::unique_ptr<FlushGroup> NewFlushGroup();

// Leftovers of interrupted runs. A file being written lives under a
// temporary name beside its target until it is complete (AtomicWriter,
// CopyFileReplacing, shortcuts); a run killed meanwhile leaves it there.
// True for a name of that form.
bool IsLeftoverTempName(const std::string& name);
// While one is alive, the first write of this process into each folder
// first removes the leftovers found in that folder. The run makes one only
// while it holds the run lock (platform/run_lock.h), so that no other run of
// this user is writing meanwhile. Each starts afresh: every folder counts as
// not yet visited. One at a time.
class LeftoverRemoval;
// What the first write into the folder of `path` removes first, removed as
// if the file were written: for a file the run leaves as it is.
void RemoveLeftoversBeside(const std::string& path);
class LeftoverRemoval {
 public:
  LeftoverRemoval();
  ~LeftoverRemoval();
  LeftoverRemoval(const LeftoverRemoval&) = delete;
  LeftoverRemoval& operator=(const LeftoverRemoval&) = delete;
};

}  // namespace platform
