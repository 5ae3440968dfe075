/*
 * Splits one line at its commas and interprets the pieces. ClassifyUpdateLine comes first: name(),
 * and kind() which reads it, need the fields it fills when it returns kEntry. The third field then
 * goes to ResolveDestination, while LeavesPackageFolder, SameFileKey and ParseNestedArchiveName
 * work on plain strings and share no state.
 */
#include "formats/update_list/update_list_line.h"

#include <string>
#include <vector>

#include "common/module2.h"
#include "common/windows_names.h"
#include "platform/filesystem.h"

using module2::CharCount;
using module2::CharMid;

std::optional<std::string> UpdateListEntry::version() const {
  if (fields.size() < 2) return std::nullopt;
  return fields[1];
}

std::string UpdateListEntry::destination_field() const {
  return fields.size() >= 3 ? module2::Trim(fields[2]) : std::string();
}

UpdateEntryKind UpdateListEntry::kind() const {
  const std::size_t length = CharCount(name());
  // Positions start at 1: "setup.exe" has 9 characters, so four from position 6 give ".exe".
  // Shorter names are compared whole, which keeps the unsigned length - 3 from reaching zero or
  // wrapping.
  const std::string tail = module2::LowerCase(length < 4 ? name() : CharMid(name(), length - 3, 4));
  if (tail == ".exe") return UpdateEntryKind::kExecutable;
  if (tail == ".zip") return UpdateEntryKind::kNestedArchive;
  return UpdateEntryKind::kPlain;
}

UpdateLineClass ClassifyUpdateLine(const std::string& line, UpdateListEntry* entry) {
  if (module2::IsBlank(line)) return UpdateLineClass::kBlank;
  const std::string trimmed = module2::Trim(line);
  if (trimmed[0] == '#') return UpdateLineClass::kComment;
  // Blank and comment lines return before this, so a reused entry still holds the fields of an
  // earlier line then.
  entry->fields.clear();
  std::size_t from = 0;
  for (auto at = trimmed.find(','); at != std::string::npos; at = trimmed.find(',', from)) {
    entry->fields.push_back(trimmed.substr(from, at - from));
    from = at + 1;
  }
  // Runs even without a comma, so an entry has at least one field; "a.exe,2," gives "a.exe", "2"
  // and an empty third.
  entry->fields.push_back(trimmed.substr(from));
  return UpdateLineClass::kEntry;
}

std::string ResolveDestination(const std::string& field, const std::string& data_folder,
                               const std::string& program_folder, const std::string& temp_path) {
  std::string destination = module2::ReplaceIgnoringCase(field, "$DATI", data_folder);
  destination = module2::ReplaceIgnoringCase(destination, "$PRG", program_folder);
  destination = module2::ReplaceIgnoringCase(destination, "$TEMP", temp_path);
  return module2::IsBlank(destination) ? data_folder : destination;
}

bool LeavesPackageFolder(const std::string& name) {
  std::vector<std::string> parts;
  bool folder = false;
  const windows_names::NameProblem problem =
      windows_names::SplitWindowsName(name, windows_names::ParentSteps::kWithin, &parts, &folder);
  switch (problem) {
    case windows_names::NameProblem::kAbsolute:
    case windows_names::NameProblem::kDriveOrStream:
    case windows_names::NameProblem::kParent:
    case windows_names::NameProblem::kDotsOrSpaces:
    case windows_names::NameProblem::kDevice:
    // On Windows it may name, by its short name, a file of another name.
    case windows_names::NameProblem::kShortName:
      return true;
    case windows_names::NameProblem::kNone:
    case windows_names::NameProblem::kEmpty:
    case windows_names::NameProblem::kCharacter:  // names no file of the package
    case windows_names::NameProblem::kNoFile:
      return false;
  }
  // Reached only by a value the switch does not list; without a default, compilers can warn when a
  // new problem is added.
  return false;
}

std::string SameFileKey(const std::string& path) {
  // The key folds case: names found on the disk in another case would fold
  // to the same key, so the disk is not looked at.
  return windows_names::WindowsNameKey(platform::MappedPath(path));
}

std::optional<NestedArchiveName> ParseNestedArchiveName(const std::string& name) {
  const auto underscore = name.find('_');
  if (underscore == std::string::npos) return std::nullopt;
  const std::string base = name.substr(0, underscore);
  const long p = static_cast<long>(CharCount(base)) + 1;
  const long length = static_cast<long>(CharCount(name));
  // Signed, so a short name gives a negative length instead of wrapping. For "abc_12345.zip", p is
  // 4 and the length 13 - 4 - 6 = 3, read from position 7: "345". The last four characters are
  // skipped uncompared; kind() tests for ".zip".
  const long release_length = length - p - 6;
  if (release_length < 0) return std::nullopt;
  const auto release = module2::ToInteger16(
      CharMid(name, static_cast<std::size_t>(p + 3), static_cast<std::size_t>(release_length)));
  if (!release) return std::nullopt;
  return NestedArchiveName{base, *release};
}
