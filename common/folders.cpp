// Folder helpers: folder trees, well-known folders and fresh temporary paths.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/module2.h"
#include "common/product_files.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"

namespace module2 {
namespace {

constexpr auto kStaleAge = std::chrono::hours(24 * 7);
// Stale temporary files are swept at most this often: a long update list asks
// for a fresh path on every line, and sweeping a large temporary folder each
// time would cost the product of the two.
constexpr auto kSweepInterval = std::chrono::minutes(1);
constexpr char kUnfinished[] = ".estrazione";

}  // namespace

void SweepStaleTempFiles(const std::string& temp_folder, FolderObserver* observer) {
  // Only ever a real folder: an empty path would be the root of the drive.
  if (IsBlank(temp_folder) || !platform::FolderExists(temp_folder)) return;
  std::vector<std::string> unusable;
  for (const auto& file : platform::ListFilesWithTimes(temp_folder, &unusable)) {
    // The marker of an extraction that did not end: the run that made it was
    // killed, since every run of this user holds the run lock while it
    // extracts, this one included. Its folder goes first, whatever its age.
    const std::size_t stem = file.name.size() - std::min(file.name.size(), sizeof kUnfinished - 1);
    if (file.name.compare(stem, std::string::npos, kUnfinished) == 0 &&
        platform::IsFreshTempName(file.name.substr(0, stem))) {
      const std::string folder = temp_folder + "\\" + file.name.substr(0, stem);
      if (!platform::FolderExists(folder) || platform::RemoveFolderTree(folder)) {
        platform::RemoveListedFile(temp_folder, file.name);
      }
      continue;
    }
    const auto age = platform::Now() - file.last_modified;
    if (age > kStaleAge && file.name.compare(0, 3, "rad") == 0) {
      // The very entry listed: the temporary folder is shared with others.
      platform::RemoveListedFile(temp_folder, file.name);  // a failure leaves the file
    }
  }
  if (observer) {
    for (const auto& name : unusable) observer->NameSkipped(temp_folder, name);
  }
  // The folders that packages were extracted into: each run extracts its
  // package into a new one and leaves it there, so without this sweep they
  // would pile up for ever. Only a folder with the generator's name that holds
  // an update list at its top is one of them.
  for (const auto& folder : platform::ListFoldersWithTimes(temp_folder)) {
    const auto age = platform::Now() - folder.last_modified;
    if (age <= kStaleAge || !platform::IsFreshTempName(folder.name)) continue;
    const std::string path = temp_folder + "\\" + folder.name;
    if (platform::FileExists(path + "\\" + product::kUpdateListName)) {
      platform::RemoveFolderTree(path);  // a failure leaves the rest for a later sweep
    }
  }
}

std::string UnfinishedMarkerOf(const std::string& folder) { return folder + kUnfinished; }

platform::Status MarkUnfinished(const std::string& folder) {
  // The marker is empty and lives in the scratch area with the folder:
  // there is no data of it to bring to the disk, and nothing that must
  // survive a power cut depends on it (the folder is never used again, only
  // swept), so its commit waits for no flush.
  platform::Status marked;
  if (auto writer = platform::BeginAtomicWrite(UnfinishedMarkerOf(folder), &marked,
                                               platform::Durability::kScratch)) {
    marked = writer->Commit();
  }
  return marked;
}

void MarkFinished(const std::string& folder) { platform::RemoveFile(UnfinishedMarkerOf(folder)); }

platform::Status RemoveUnfinishedFolder(const std::string& folder) {
  if (platform::FolderExists(folder)) {
    const platform::Status removed = platform::RemoveFolderTree(folder);
    if (!removed) return removed;  // the marker stays: a later sweep tries again
  }
  MarkFinished(folder);
  return platform::Status::Ok();
}

std::string FreshTempFolderOf(const std::string& path) {
  std::string temp_folder;
  if (!platform::TempFolder(&temp_folder) || temp_folder.empty()) return std::string();
  if (temp_folder.back() != '\\') temp_folder += '\\';
  if (path.size() <= temp_folder.size() ||
      !SameText(path.substr(0, temp_folder.size()), temp_folder)) {
    return std::string();
  }
  const std::size_t end = path.find_first_of("\\/", temp_folder.size());
  const std::string name = path.substr(temp_folder.size(), end - temp_folder.size());
  if (!platform::IsFreshTempName(name)) return std::string();
  return temp_folder + name;
}

std::string BuildFolderTree(const std::string& path, FolderObserver* observer) {
  const std::string fallback = SpecialFolder(platform::kFolderAppData);

  std::string root, rest;
  if (path.size() >= 2 && path[1] == ':') {
    root = path.substr(0, 2);
    rest = path.substr(2);
  } else if (path.compare(0, 2, "\\\\") == 0) {
    const auto p = path.find('\\', 2);
    root = p == std::string::npos ? path : path.substr(0, p);
    rest = p == std::string::npos ? std::string() : path.substr(p);
  }
  if (!rest.empty() && rest[0] == '\\') {
    rest.erase(0, 1);
    root += '\\';
  }

  std::vector<std::string> segments;
  if (!rest.empty()) {
    std::size_t from = 0;
    for (auto at = rest.find('\\'); at != std::string::npos; at = rest.find('\\', from)) {
      segments.push_back(rest.substr(from, at - from));
      from = at + 1;
    }
    segments.push_back(rest.substr(from));
  }

  std::string built = root;
  for (std::size_t n = 0; n < segments.size(); ++n) {
    if (IsBlank(segments[n])) continue;
    if (n > 0) built += '\\';
    built += segments[n];
    if (!platform::FolderExists(built)) {
      const platform::Status status = platform::CreateFolder(built);
      if (!status) {
        if (observer) observer->FolderNotCreated(built, status.reason());
        return fallback;
      }
    }
  }
  return built;
}

std::string SpecialFolder(int folder_id) {
  std::string path;
  if (!platform::SpecialFolderPath(folder_id, &path)) return std::string();
  const auto nul = path.find('\0');
  return nul == std::string::npos ? path : path.substr(0, nul);
}

std::string NewTempPath(FolderObserver* observer, platform::Status* status) {
  static bool swept = false;
  static platform::FileTime last_sweep;

  std::string temp_folder;
  const platform::Status found = platform::TempFolder(&temp_folder);
  if (status) *status = found;
  // No temporary folder, no path: nothing is swept or created anywhere else.
  if (!found) return std::string();
  const auto now = platform::Now();
  if (!swept || now - last_sweep >= kSweepInterval || now < last_sweep) {
    SweepStaleTempFiles(temp_folder, observer);
    swept = true;
    last_sweep = platform::Now();
  }

  std::string candidate = temp_folder + "\\" + platform::NewTempName();
  while (platform::FileExists(candidate)) {
    candidate = temp_folder + "\\" + platform::NewTempName();
  }
  return candidate;
}

}  // namespace module2
