// Windows-form paths on a POSIX host: drive letters map to host folders, as
// Wine maps them. "Z:" is "/", "C:" defaults to
// ${XDG_DATA_HOME:-$HOME/.local/share}/Nuvra/drive_c, and the [Drives]
// section of the settings file maps any letter ("C=/srv/nuvra-c").
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>

#include "platform/status.h"

namespace platform::posix {

// The host path for a Windows-form path; a path that already is a host
// absolute path ("/...") is taken as it is. Components that do not exist
// with their exact case match one that differs only in case. Empty when the
// path lies on a drive that maps to nothing, or on a server.
std::string ToHostPath(const std::string& windows_path);
// The same; when the path is there as spelled (the usual case, told by one
// lstat()), `*found` is set and `exact` gets what that lstat() told.
std::string ToHostPath(const std::string& windows_path, struct stat* exact, bool* found);
// The host path as ToHostPath maps it without looking at the disk: its
// components as spelled, not matched to names that differ in case. For
// keys that fold case anyway.
std::string ToHostPathAsSpelled(const std::string& windows_path);
// True when Windows could hold `name` as the name of a file, so that joined
// to a folder with a backslash it names that one file and nothing else: no
// backslash or slash, no control character (1 to 31), none of : * ? " < > |,
// and no trailing dot or space (Windows drops them, so the name would reach
// another file; a name made of nothing else would reach the folder itself).
bool IsWindowsFileName(const std::string& name);

// The Windows form of a host path: under a mapped drive that drive's letter,
// otherwise "Z:".
std::string ToWindowsPath(const std::string& host_path);

// The file the settings store reads for `application`.
std::string SettingsFile(const std::string& application);
// Every key of a section (keys in lower case) with its text as the file holds
// it. A file that exists but cannot be read or parsed gives nothing and a
// failure naming the file and the line.
std::map<std::string, std::string> ReadSection(const std::string& application,
                                               const std::string& section, Status* status);
// As ReadSection, with a failure read as an empty section.
std::map<std::string, std::string> ReadRawSection(const std::string& application,
                                                  const std::string& section);
// The stored text as the file holds it, with no path conversion.
std::string ReadRawSetting(const std::string& application, const std::string& section,
                           const std::string& key, const std::string& default_value,
                           Status* status = nullptr);
// Case-insensitive lookups keep an index of each folder they list. The file
// system adapters tell it of the names this program makes and removes (host
// paths); changes by others show through the folder's change time.
// The folder holding a host path: "." for a bare name, "/" at the root.
std::string FolderOfHostPath(const std::string& host_path);
void NoteMade(const std::string& host_path);
void NoteRemoved(const std::string& host_path);
void NoteRenamed(const std::string& from, const std::string& to);
// Spans a change this program makes to the folder holding `host_path`, from
// before the call that makes it to after its NoteMade or NoteRemoved. Meanwhile
// a change time that differs from the index's is taken for this program's own
// (several threads may be writing into one folder), and the index is kept
// rather than built again.
class OwnChange {
 public:
  explicit OwnChange(const std::string& host_path);
  ~OwnChange();
  OwnChange(const OwnChange&) = delete;
  OwnChange& operator=(const OwnChange&) = delete;

 private:
  std::string folder_;
};
// Forgets the drive map read so far, so that the next call reads it anew.
void ReloadDriveMap();

// $HOME, or the password database's home folder.
std::string HomeFolder();

}  // namespace platform::posix
