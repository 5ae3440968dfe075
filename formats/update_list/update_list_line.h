// One line of an update list ("nuvraagglist.txt"): its class, its fields and
// the kind of entry it names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class UpdateLineClass { kBlank, kComment, kEntry };
enum class UpdateEntryKind { kPlain, kExecutable, kNestedArchive };

struct UpdateListEntry {
  std::vector<std::string> fields;  // the trimmed line split at every ","
  const std::string& name() const { return fields[0]; }
  // Field 2, when the line has one.
  std::optional<std::string> version() const;
  // Field 3 trimmed, or empty text for a line of fewer than three fields.
  std::string destination_field() const;
  UpdateEntryKind kind() const;
};

UpdateLineClass ClassifyUpdateLine(const std::string& line, UpdateListEntry* entry);

// The destination folder: placeholders "$DATI", "$PRG" and "$TEMP" replaced
// (ignoring case, in that order) in the trimmed field 3; `data_folder` when
// the result is blank.
std::string ResolveDestination(const std::string& field, const std::string& data_folder,
                               const std::string& program_folder, const std::string& temp_path);

// True when `name`, the file a line takes from the package, may name
// something outside the package's folder once joined to it, as Windows reads
// names (common/windows_names.h): an absolute path, a drive, a server or a
// stream, more ".." than the folders before them, a component of dots and
// spaces only (Windows strips trailing dots and spaces, so it names the
// folder it is in), a device name, a short name's look ("PROGRA~1", which
// Windows may open as a file of another name). A name that Windows cannot hold (a
// character no name holds), an empty one or one that names no file stays
// inside: it names no file of the package.
bool LeavesPackageFolder(const std::string& name);

// The file a path names, for telling whether two copies of a batch touch the
// same file: paths that Windows opens as one file (windows_names::WindowsNameKey
// of the host's path) have one key.
std::string SameFileKey(const std::string& path);

// A nested archive's name: base "_" two characters, release, ".zip".
struct NestedArchiveName {
  std::string base;
  std::int16_t release = 0;
};
// Nothing when the name has no "_", no room for a release, or a release that
// is not a number from -32768 to 32767.
std::optional<NestedArchiveName> ParseNestedArchiveName(const std::string& name);
