// File system service. Every path is in Windows form ("C:\dir\name"), UTF-8.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/signature.h"
#include "platform/status.h"

namespace platform {

using FileTime = std::chrono::system_clock::time_point;

struct FileEntry {
  std::string name;
  FileTime last_modified;
};

// Names of the normal files directly in `folder` that match `pattern`
// ("*.*" or "*" for every name), in the order the file system gives them.
// Folders, hidden and system files are left out. So is a file whose name
// Windows could not hold (see the README): it is left alone, and its name is
// added to `unusable` when given. A folder that cannot be listed (missing,
// access denied, a network error) gives the names found so far and, in
// `status` when given, the reason; a folder with no matching name is no
// failure.
std::vector<std::string> ListNormalFiles(const std::string& folder, const std::string& pattern,
                                         Status* status = nullptr,
                                         std::vector<std::string>* unusable = nullptr);

// Every file directly in `folder` (hidden ones included, folders not) with its
// last-modified time; names Windows could not hold as above.
std::vector<FileEntry> ListFilesWithTimes(const std::string& folder,
                                          std::vector<std::string>* unusable = nullptr);

// Every entry directly in `folder`, hidden ones included, with its kind.
// Links are not followed: a symbolic link or other reparse point is kOther.
enum class EntryKind { kFile, kFolder, kOther };
struct FolderEntry {
  std::string name;
  EntryKind kind;
};
Status ListFolder(const std::string& folder, std::vector<FolderEntry>* entries);

bool FileExists(const std::string& path);    // a file, not a folder
bool FolderExists(const std::string& path);  // a folder, not a file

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
// became after it was checked.
Status CopyFileReplacing(const std::string& source, const std::string& target,
                         const ExpectedContent* expected = nullptr);
// Makes each copy as CopyFileReplacing does, several at once, so that their
// waits on the disk overlap. No target may be another copy's source or
// target. `expected`, when not empty, holds one entry per copy (nullptr for
// none). One status per copy, in their order.
std::vector<Status> CopyFilesReplacing(
    const std::vector<std::pair<std::string, std::string>>& copies,
    const std::vector<const ExpectedContent*>& expected = {});
class RecordFile;
// The same, and `records` (records written since its last flush; null for
// none) reach the disk before the first copy takes its name: where the host
// flushes whole file systems, in the same flush as the copies' data on that
// file system, so that a journal and the copies it describes wait for one
// flush rather than two. `records_flushed` tells whether the records got
// there; when they did not, no copy is made and each outcome is that failure.
std::vector<Status> CopyFilesReplacing(
    const std::vector<std::pair<std::string, std::string>>& copies,
    const std::vector<const ExpectedContent*>& expected, RecordFile* records,
    Status* records_flushed);
// The programs that hold any of `paths` open ("Nuvra.exe"), as far as the
// platform can tell; empty when it can't or nobody does.
std::vector<std::string> ProgramsHolding(const std::vector<std::string>& paths);
Status RemoveFile(const std::string& path);
// Deletes exactly the entry `name` of `folder` that a listing gave: the name
// is not matched ignoring case nor stripped of trailing dots or spaces.
Status RemoveListedFile(const std::string& folder, const std::string& name);
// Creates one folder; its parent must exist.
Status CreateFolder(const std::string& path);
// The same, for a folder only its user may enter: mode 0700 on POSIX,
// whatever the umask. On Windows a folder in the user's own temporary folder
// inherits that folder's private access.
Status CreatePrivateFolder(const std::string& path);

// The bytes this user may still write on the volume that holds the existing
// folder `folder`.
Status FreeSpace(const std::string& folder, std::uint64_t* bytes);

// Removes a folder that holds nothing; a folder with anything in it stays,
// and that is a failure.
Status RemoveEmptyFolder(const std::string& path);
// Hides a folder from the user's ordinary listings: the hidden attribute on
// Windows; elsewhere a name that begins with "." is hidden already.
Status HideFolder(const std::string& path);

// Keeps the file at `path` under `keep_path` (which must not exist yet): a
// hard link to the same data where the volume allows one, a copy otherwise,
// written as CopyFileReplacing writes. kMissing when there is no file at
// `path` (nothing, or a folder): nothing is kept, and that is no failure.
enum class KeptAs { kMissing, kLink, kCopy };
Status KeepFile(const std::string& path, const std::string& keep_path, KeptAs* kept);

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
};
// Opens `path` for appending, creating it when missing.
std::unique_ptr<RecordFile> OpenRecordFile(const std::string& path, Status* status);

// The user's temporary folder, without a trailing backslash. A failure, with
// the reason, when the platform cannot give one or what it names is not an
// existing folder: nothing may then be created or swept "there".
Status TempFolder(std::string* path);
// The same, or empty text when there is none.
inline std::string TempFolder() {
  std::string path;
  return TempFolder(&path).ok() ? path : std::string();
}
// A new random name: "rad", random characters, ".tmp".
std::string NewTempName();
// True for a name of the form NewTempName gives.
bool IsFreshTempName(const std::string& name);
FileTime Now();

// The user's own folders directly in `folder` (links to folders left out),
// each with the time it last changed: the latest of its last modification
// and its creation (Windows) or status change (POSIX), which no extracted
// time stamp can set back.
std::vector<FileEntry> ListFoldersWithTimes(const std::string& folder);
// Removes a folder and everything in it. Links inside are removed, never
// followed. Stops at the first failure; what was removed stays removed.
Status RemoveFolderTree(const std::string& path);

// Leftovers of interrupted runs. A file being written lives under a
// temporary name beside its target until it is complete (AtomicWriter,
// CopyFileReplacing, shortcuts); a run killed meanwhile leaves it there.
// True for a name of that form.
bool IsLeftoverTempName(const std::string& name);
// While enabled, the first write of this process into each folder first
// removes the leftovers found in that folder. The run enables it only while
// it holds the run lock (platform/run_lock.h), so that no other run of this
// user is writing meanwhile. Enabling starts afresh: every folder counts as
// not yet visited.
void SetLeftoverRemoval(bool enabled);

// Sequential reading of a file, for text files read line by line.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `size` bytes; 0 at the end of the file; -1 on failure.
  virtual std::ptrdiff_t Read(char* buffer, std::size_t size) = 0;
};
std::unique_ptr<InputFile> OpenForReading(const std::string& path, Status* status);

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
// Commits writers made by BeginAtomicWrite, in their order, one outcome each.
// Where the host can bring a whole file system to the disk at once, the data
// of them all reach the disk by one such flush of each file system they are
// on before the first is renamed (a flush that fails is made again file by
// file); elsewhere each is committed on its own. CommitsTogether() tells
// whether the host does the first, so that a caller may gather files for it.
bool CommitsTogether();
std::vector<Status> CommitTogether(const std::vector<AtomicWriter*>& writers);

// The path as the host's own file functions take it: on Windows the path
// itself (in the extended "\\?\" form when it is too long for the plain one),
// elsewhere the mapped host path (empty when it maps to nothing).
std::string NativePath(const std::string& path);

// How the platform's text files end a line.
#ifdef _WIN32
inline constexpr char kLineEnd[] = "\r\n";
#else
inline constexpr char kLineEnd[] = "\n";
#endif

// Appends text to a file, creating it when missing (the run's log).
Status AppendToFile(const std::string& path, const std::string& text);

// Converts one line read from a text file in the system's ANSI code page to
// UTF-8. Where the host has no ANSI code page (POSIX), Windows-1252 stands
// for it, so that a list saved on Windows reads the same.
std::string AnsiToUtf8(const std::string& text);

}  // namespace platform
