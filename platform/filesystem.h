// File system service. Every path is in Windows form ("C:\dir\name"), UTF-8.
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
// Folders, hidden and system files are left out.
std::vector<std::string> ListNormalFiles(const std::string& folder, const std::string& pattern);

// Every file directly in `folder` (hidden ones included, folders not) with its
// last-modified time.
std::vector<FileEntry> ListFilesWithTimes(const std::string& folder);

bool FileExists(const std::string& path);    // a file, not a folder
bool FolderExists(const std::string& path);  // a folder, not a file

// Copies `source` onto `target`, replacing it. The data goes to a temporary
// name beside the target first and is renamed into place once complete, so
// the target is never left half-written. Creates no folders. A source or
// target that another program holds open gives a Status that is in_use().
Status CopyFileReplacing(const std::string& source, const std::string& target);
// The programs that hold any of `paths` open ("Nuvra.exe"), as far as the
// platform can tell; empty when it can't or nobody does.
std::vector<std::string> ProgramsHolding(const std::vector<std::string>& paths);
Status RemoveFile(const std::string& path);
// Creates one folder; its parent must exist.
Status CreateFolder(const std::string& path);

// The user's temporary folder, without a trailing backslash.
std::string TempFolder();
// A new random name: "rad", random characters, ".tmp".
std::string NewTempName();
FileTime Now();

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
std::unique_ptr<AtomicWriter> BeginAtomicWrite(const std::string& path, Status* status);

// The path as the host's own file functions take it: on Windows the path
// itself, elsewhere the mapped host path (empty when it maps to nothing).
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
// UTF-8. Identity where files are UTF-8 already.
std::string AnsiToUtf8(const std::string& text);

}  // namespace platform
