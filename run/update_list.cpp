// Update list processing: plain copies, version-gated executables and
// release-gated nested archives.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/module2.h"
#include "common/product_files.h"
#include "common/text_lines.h"
#include "formats/update_list/update_list_line.h"
#include "platform/filesystem.h"
#include "platform/window.h"
#include "run/form1.h"

namespace {

using module2::VersionText;

// The number of lines of the list at `list_path` in the package folder
// `CTemp`, for the progress (0 when it cannot be read), and the files of
// the folder that it reads: a hash of the key of each, once for every line
// that names it and once for the list itself, sorted.
struct ListUses {
  int lines = 0;
  std::vector<std::size_t> sources;
  // Whether `key` is read once only: by the line at hand, whose copy may
  // then move the file. A file whose hash another shares counts as read
  // again, which only makes it copied.
  bool Once(const std::string& key) const {
    const auto [first, last] =
        std::equal_range(sources.begin(), sources.end(), std::hash<std::string>()(key));
    return last - first == 1;
  }
};
ListUses ReadListUses(const std::string& CTemp, const std::string& list_path) {
  ListUses uses;
  TextLines lines;
  if (!lines.Open(list_path)) return uses;
  const std::hash<std::string> hash;
  uses.sources.push_back(hash(SameFileKey(list_path)));
  std::string line;
  while (lines.ReadLine(&line)) {
    ++uses.lines;
    UpdateListEntry entry;
    if (ClassifyUpdateLine(line, &entry) != UpdateLineClass::kEntry) continue;
    uses.sources.push_back(hash(SameFileKey(CTemp + "\\" + entry.name())));
  }
  // A list not read to its end leaves no file read once.
  if (!lines.status()) uses.sources.clear();
  std::sort(uses.sources.begin(), uses.sources.end());
  return uses;
}

}  // namespace

bool Form1::ProcNewFile(const std::string& CTemp) {
  // The list is read from the package's own folder, the copy this run made
  // and checked, not back from the data folder, where other users may write
  // between the copy and the reading.
  const std::string list_path = CTemp + "\\" + product::kUpdateListName;
  TextLines lines;
  const platform::Status opened = lines.Open(list_path);
  if (!opened) {
    report_.Failed("apertura elenco", list_path, opened);
    return false;
  }

  // Plain copies do not depend on one another: they are gathered and made
  // several at once. A batch is carried out before any other kind of entry,
  // before a copy that touches a file of the batch again, and at the end of
  // the list; its log lines keep the list's order.
  using PendingCopy = RunChanges::PlannedCopy;
  constexpr std::size_t kMostPending = 512;
  std::vector<PendingCopy> pending;
  std::set<std::string> pending_sources, pending_targets;
  auto carry_out = [&] {
    changes_.CopyAll(pending);
    pending.clear();
    pending_sources.clear();
    pending_targets.clear();
  };

  // The window's bar follows the lines of the list.
  const ListUses uses = ReadListUses(CTemp, list_path);
  const int total = uses.lines;
  platform::ShowProgressPhase(kPhaseCopies);
  platform::ShowProgress(0, total);
  std::string line;
  int number = 0;
  while (lines.ReadLine(&line)) {
    ++number;
    platform::ShowProgress(number - 1, total);
    UpdateListEntry entry;
    const UpdateLineClass line_class = ClassifyUpdateLine(line, &entry);
    if (line_class != UpdateLineClass::kEntry) continue;
    // Only what the package holds is taken from the package's folder: a
    // line may not reach beside it, where others may have written.
    if (LeavesPackageFolder(entry.name())) {
      if (!pending.empty()) carry_out();
      report_.Failed("elenco, riga " + std::to_string(number), entry.name(),
                     "file fuori dalla cartella del pacchetto");
      continue;
    }
    const platform::ExpectedContent* expected = nullptr;
    if (!PackageFileContent("elenco, riga " + std::to_string(number), entry.name(), &expected)) {
      if (!pending.empty()) carry_out();
      continue;
    }

    // A fresh temporary name only for a line that asks for one.
    std::string temp_path;
    if (module2::UpperCase(entry.destination_field()).find("$TEMP") != std::string::npos) {
      platform::Status temp_found;
      temp_path = module2::NewTempPath(this, &temp_found);
      if (!temp_found) {
        report_.Failed("destinazione", entry.name(),
                       "nessuna cartella temporanea utilizzabile: " + temp_found.reason());
        continue;
      }
    }
    const std::string destination =
        ResolveDestination(entry.destination_field(), DataFolder, program_folder_, temp_path);
    changes_.NameDestination(destination);
    const std::string log_line = "elenco, riga " + std::to_string(number) + ": \"" + entry.name() +
                                 "\" verso \"" + destination + "\"";
    if (entry.kind() == UpdateEntryKind::kPlain) {
      PendingCopy copy{log_line, CTemp + "\\" + entry.name(), destination + "\\" + entry.name(),
                       expected, KnownContentOf(entry.name())};
      const std::string source_key = SameFileKey(copy.source);
      const std::string target_key = SameFileKey(copy.target);
      // A file of the package that no other line reads, nor the list, is
      // moved into place rather than copied.
      copy.movable = uses.Once(source_key);
      if (pending_targets.count(source_key) || pending_targets.count(target_key) ||
          pending_sources.count(target_key) || pending.size() >= kMostPending) {
        carry_out();
      }
      pending_sources.insert(source_key);
      pending_targets.insert(target_key);
      pending.push_back(std::move(copy));
      continue;
    }
    if (!pending.empty()) carry_out();
    report_.Log(log_line);

    switch (entry.kind()) {
      case UpdateEntryKind::kExecutable:
        InstallExecutable(CTemp, entry.name(), entry.version().value_or(""), destination, expected);
        break;
      case UpdateEntryKind::kNestedArchive:
        InstallNestedArchive(CTemp, entry.name(), destination, expected);
        break;
      case UpdateEntryKind::kPlain:
        break;  // gathered above
    }
  }
  if (!pending.empty()) carry_out();
  if (!lines.status()) report_.Failed("lettura elenco", list_path, lines.status());
  platform::ShowProgress(total, total);
  return true;
}

bool Form1::PackageFileContent(const std::string& where, const std::string& name,
                               const platform::ExpectedContent** expected) {
  const SignedSources::Check check = signed_sources_.PackageFile(name);
  *expected = check.expected;
  if (check.refusal.empty()) return true;
  report_.Failed(where, name, check.refusal);
  return false;
}

void Form1::InstallExecutable(const std::string& CTemp, const std::string& name,
                              const std::string& listed_version, const std::string& destination,
                              const platform::ExpectedContent* expected) {
  const std::string target = destination + "\\" + name;
  const std::string installed_text = module2::FileVersionText(target);
  const module2::VersionQuad installed = module2::ParseVersion(installed_text);
  const module2::VersionQuad listed = module2::ParseVersion(listed_version);
  const int code = module2::CompareVersions(installed, listed);
  const bool replace = code == -2 || code == 2;
  report_.Log("eseguibile \"" + name + "\": installata " + VersionText(installed) + " (\"" +
              installed_text + "\"), elencata " + VersionText(listed) + " (\"" + listed_version +
              "\"), confronto " + std::to_string(code) + (replace ? ": sostituito" : ": lasciato"));
  if (replace) changes_.Copy(CTemp + "\\" + name, target, expected);
}

void Form1::InstallNestedArchive(const std::string& CTemp, const std::string& name,
                                 const std::string& destination,
                                 const platform::ExpectedContent* expected) {
  const auto nested = ParseNestedArchiveName(name);
  if (!nested) {
    report_.Log("archivio \"" + name + "\": nessun numero di rilascio nel nome, saltato");
    return;
  }
  std::int16_t installed = 0;
  const std::string release_file = DataFolder + "\\" + nested->base + ".txt";
  std::string first_line;
  if (ReadFirstLine(release_file, &first_line)) {
    if (const auto value = module2::ToInteger16(first_line)) installed = *value;
  }
  if (!(installed < nested->release)) {
    report_.Log("archivio \"" + name + "\": rilascio " + std::to_string(nested->release) +
                ", installato " + std::to_string(installed) + ", saltato");
    return;
  }
  report_.Log("archivio \"" + name + "\": rilascio " + std::to_string(nested->release) +
              ", installato " + std::to_string(installed) + ", da installare");

  // An old setup.exe that stays could be started in place of the
  // archive's: that is a failure, and nothing of the archive is installed.
  const std::string setup = DataFolder + "\\" + product::kNestedSetupName;
  if (!changes_.RemoveIfThere(setup)) return;  // usually there is none
  const std::string packaged = CTemp + "\\" + name;
  const std::string copy = DataFolder + "\\" + name;
  if (!changes_.Copy(packaged, copy, expected)) return;

  // What runs is what the package brought: the archive is extracted from
  // the package's own folder, the user's alone, whose bytes the copy above
  // checked as it read them, never again from the data folder, which others
  // may write to; and the setup.exe started is the one that extraction put
  // there, checked as it starts.
  std::optional<platform::ExpectedContent> setup_content;
  if (changes_.ExtractArchive(packaged, name, destination, setup, &setup_content)) {
    if (setup_content) {
      // Asking for consent to elevate needs someone to ask: not in a silent run.
      changes_.StartSetup(setup, *setup_content, name, nested->release, !options_.silent);
    } else if (platform::FileExists(setup)) {
      report_.Failed("avvio", setup, "setup.exe non estratto dall'archivio \"" + name + "\"");
    }
  }
  changes_.Remove(copy);
}
