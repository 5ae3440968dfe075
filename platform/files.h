// Files and folders, as the file-system service gives them: listings,
// existence, removal, folder creation, the temporary folder, reading a file
// and appending to one. Every path is in Windows form ("C:\dir\name"),
// UTF-8. Durable writes are in platform/durable_writes.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
// failure. An entry that is neither a file nor a folder (a FIFO, a device,
// a socket: POSIX hosts have them) is left out too, and its name added to
// `not_regular` when given.
std::vector<std::string> ListNormalFiles(const std::string& folder, const std::string& pattern,
                                         Status* status = nullptr,
                                         std::vector<std::string>* unusable = nullptr,
                                         std::vector<std::string>* not_regular = nullptr);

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
// True when `folder` is a folder that holds nothing at all; false when it
// holds anything, or cannot be read.
bool FolderIsEmpty(const std::string& folder);

bool FileExists(const std::string& path);    // a file, not a folder
bool FolderExists(const std::string& path);  // a folder, not a file

// What the file system says of a file without reading it.
struct FileFacts {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // last write, in the host's finest unit
  // Which file it is: another file renamed into its place has other ones.
  std::uint64_t volume = 0, id = 0;
  std::int64_t changed = 0;  // last change of the file's data or record, where the host tells
  bool read_only = false;    // the file may not be written (attribute, mode or flag)
};
// The facts of the normal file `path`, not of what a link points to; false
// when there is no such file (missing, a folder, a link, a device).
bool ReadFileFacts(const std::string& path, FileFacts* facts);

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
// Removes a folder and everything in it as RemoveFolderTree does, without
// the caller waiting for it where the host allows: on a POSIX host a process
// of its own, at a low priority and holding none of the caller's open files,
// removes it while the caller goes on and ends; on Windows it is removed
// before the call returns. A failure of the removal itself is nobody's to
// hear: what it left stays for a later removal of the same folder.
Status RemoveFolderTreeDetached(const std::string& path);

// Every source is opened without waiting on it and read only when it is a
// regular file: a FIFO, a device or a socket put in a file's place is
// refused at once, with this reason, and never waited for.
inline constexpr const char* kNotARegularFile = "non è un file regolare";

// Sequential reading of a file, for text files read line by line. A source
// that is not a regular file is refused (kNotARegularFile; a folder with the
// system's reason).
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `size` bytes; 0 at the end of the file; -1 on failure.
  virtual std::ptrdiff_t Read(char* buffer, std::size_t size) = 0;
};
std::unique_ptr<InputFile> OpenForReading(const std::string& path, Status* status);

// A file held open for reading from its check to its last read, for a
// library that opens files by their path itself. It was opened without
// waiting on it and is a regular file (else kNotARegularFile). Its
// native_path() opens that same open file again where the host can
// (/proc/self/fd on Linux), whatever its name comes to mean meanwhile;
// elsewhere it is NativePath of the file's path, and on Windows nobody can
// delete or rename the file while it is held.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
  virtual const std::string& native_path() const = 0;
};
std::unique_ptr<HeldFile> HoldForReading(const std::string& path, Status* status);

// The path as the host's own file functions take it: on Windows the path
// itself (in the extended "\\?\" form when it is too long for the plain one),
// elsewhere the mapped host path (empty when it maps to nothing).
std::string NativePath(const std::string& path);
// NativePath without a look at the disk: where the host's names tell case
// apart, the path's letters as given rather than those of the names found.
// For keys that fold case anyway (windows_names::WindowsNameKey), which it
// gives as NativePath does, at no cost of the disk.
std::string MappedPath(const std::string& path);

// Appends text to a file, creating it when missing (the run's log).
Status AppendToFile(const std::string& path, const std::string& text);

}  // namespace platform
