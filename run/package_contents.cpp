// What the run knows of a package's files before it extracts them, and
// which of them its update list needs.
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/module2.h"
#include "common/product_files.h"
#include "common/text_lines.h"
#include "formats/signing/package_signature.h"
#include "formats/update_list/update_list_line.h"
#include "platform/filesystem.h"
#include "run/form1.h"

namespace {

// More than any update list is: a larger one is not read ahead, and the
// whole package is extracted.
constexpr std::size_t kMostListBytes = std::size_t{64} << 20;

}  // namespace

std::optional<std::vector<UpdateListEntry>> Form1::ListAhead(const std::string& NomeFile) {
  // The list is read ahead from the archive, checked as its extraction
  // checks it.
  std::string text;
  if (!MaqZip1.ReadTopFile(NomeFile, product::kUpdateListName, kMostListBytes, &text)) {
    return std::nullopt;
  }
  std::vector<UpdateListEntry> list;
  TextLines lines;
  lines.OpenText(std::move(text));
  std::string line;
  while (lines.ReadLine(&line)) {
    UpdateListEntry entry;
    if (ClassifyUpdateLine(line, &entry) != UpdateLineClass::kEntry) continue;
    if (LeavesPackageFolder(entry.name())) continue;  // never taken from the package
    if (SignedFileKey(entry.name()).empty()) continue;
    list.push_back(std::move(entry));
  }
  if (!lines.status()) return std::nullopt;
  return list;
}

void Form1::LearnPackageContents(const std::string& NomeFile,
                                 const std::vector<ManifestEntry>& entries,
                                 const std::vector<UpdateListEntry>* list) {
  package_contents_.clear();
  // Only the files the list names are asked about: a package of a million
  // entries is not held in memory for a list of ten.
  std::optional<std::unordered_set<std::string>> named;
  if (list) {
    named.emplace();
    named->insert(SignedFileKey(product::kUpdateListName));
    for (const auto& entry : *list) named->insert(SignedFileKey(entry.name()));
  }
  std::unordered_map<std::string, int> seen;
  // An archive that cannot be read is refused by its extraction, which says
  // why; nothing is known of its files meanwhile.
  const bool read = MaqZip1.ReadDirectoryFiles(
      NomeFile, [&](const extraction::ArchiveExtractor::DirectoryFile& file) {
        const std::string key = SignedFileKey(std::string(file.name));
        if (key.empty() || (named && named->count(key) == 0)) return;
        // Two entries for one name: which of them is written is the
        // extraction's to say, so neither is known.
        if (++seen[key] > 1) {
          package_contents_.erase(key);
          return;
        }
        package_contents_[key] = KnownContent{file.size, std::nullopt, file.crc};
      });
  if (!read) return;
  // A signed package: what each file must hold, by its manifest.
  for (const auto& entry : entries) {
    const auto found = package_contents_.find(SignedFileKey(entry.name));
    if (found == package_contents_.end() || found->second.size != entry.size) continue;
    found->second.sha256 = entry.sha256;
  }
  for (auto it = package_contents_.begin(); it != package_contents_.end();) {
    if (seen[it->first] > 1) {
      it = package_contents_.erase(it);
    } else {
      ++it;
    }
  }
}

const KnownContent* Form1::KnownContentOf(const std::string& name) const {
  const auto found = package_contents_.find(SignedFileKey(name));
  return found == package_contents_.end() ? nullptr : &found->second;
}

std::optional<std::unordered_set<std::string>> Form1::NeededFiles(
    const std::vector<UpdateListEntry>* list) {
  // A list that could not be read ahead leaves the whole package to be
  // extracted, as one that is not there does.
  if (!list) return std::nullopt;
  std::unordered_set<std::string> needed{SignedFileKey(product::kUpdateListName)};
  std::unordered_map<std::string, std::string> by_target;  // target key -> file key
  for (const auto& entry : *list) {
    const std::string key = SignedFileKey(entry.name());
    // What a nested archive writes is only known once it is extracted: any
    // file of the list may be among it.
    if (entry.kind() == UpdateEntryKind::kNestedArchive) return std::nullopt;
    if (entry.kind() != UpdateEntryKind::kPlain ||
        module2::UpperCase(entry.destination_field()).find("$TEMP") != std::string::npos) {
      needed.insert(key);  // a version rule, or a fresh folder: no file there yet
      continue;
    }
    const std::string target =
        ResolveDestination(entry.destination_field(), DataFolder, program_folder_, "") + "\\" +
        entry.name();
    // A target that two lines write: which of them ends there is the run's
    // to tell, so both files are at hand.
    const auto [earlier, first] = by_target.emplace(SameFileKey(target), key);
    if (!first) {
      needed.insert(earlier->second);
      needed.insert(key);
      continue;
    }
    const auto known = package_contents_.find(key);
    if (known == package_contents_.end() || !installed_.Holds(target, known->second)) {
      needed.insert(key);
    }
  }
  return needed;
}

void Form1::RemovePackageFolder(const std::string& temp_folder) {
  // Still marked unfinished: what a run killed meanwhile leaves of it goes
  // at the next run's sweep.
  const platform::Status removed = module2::RemoveUnfinishedFolder(temp_folder);
  if (!removed) report_.Failed("eliminazione cartella", temp_folder, removed);
}
