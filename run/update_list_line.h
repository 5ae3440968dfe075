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

// True when `name`, the file a line takes from the package, may lie outside
// the package's folder once joined to it: an absolute path, a drive, a server
// or a stream, or more ".." than the folders before them. A component of
// dots and spaces only, other than ".", counts as "..": Windows strips
// trailing dots and spaces.
bool LeavesPackageFolder(const std::string& name);

// A nested archive's name: base "_" two characters, release, ".zip".
struct NestedArchiveName {
  std::string base;
  std::int16_t release = 0;
};
// Nothing when the name has no "_", no room for a release, or a release that
// is not a number from -32768 to 32767.
std::optional<NestedArchiveName> ParseNestedArchiveName(const std::string& name);
