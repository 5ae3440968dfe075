// Update list processing: plain copies, version-gated executables and
// release-gated nested archives.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/module2.h"
#include "platform/filesystem.h"
#include "platform/window.h"
#include "run/form1.h"
#include "run/text_lines.h"
#include "run/update_list_line.h"

namespace {

std::string VersionText(const module2::VersionQuad& v) {
  if (v.Major < 0) return "nessuna";
  return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Build) +
         "." + std::to_string(v.Revision);
}

// The number of lines of a text file, for the progress; 0 when it cannot be
// read.
int LineCount(const std::string& path) {
  TextLines lines;
  if (!lines.Open(path)) return 0;
  int count = 0;
  std::string line;
  while (lines.ReadLine(&line)) ++count;
  return count;
}

}  // namespace

bool Form1::ProcNewFile(const std::string& CTemp) {
  const std::string list_path = DataFolder + "\\nuvraagglist.txt";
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
  struct PendingCopy {
    std::string log_line, source, target;
    const platform::ExpectedContent* expected;
  };
  constexpr std::size_t kMostPending = 512;
  std::vector<PendingCopy> pending;
  std::set<std::string> pending_sources, pending_targets;
  auto carry_out = [&] {
    std::vector<std::pair<std::string, std::string>> copies;
    for (const auto& copy : pending) copies.emplace_back(copy.source, copy.target);
    // A copy whose old file could not be kept is not made: it could not be
    // undone. The records reach the disk in the flush of the copies' data,
    // before the first copy takes its name.
    const std::vector<bool> journaled = journal_.BeforeCopies(copies, /*flush=*/false);
    std::vector<std::pair<std::string, std::string>> allowed;
    std::vector<const platform::ExpectedContent*> expected;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (!journaled[i]) continue;
      allowed.push_back(copies[i]);
      expected.push_back(pending[i].expected);
    }
    platform::Status journal_flushed;
    const std::vector<platform::Status> results = platform::CopyFilesReplacing(
        allowed, expected, journal_.unflushed_records(), &journal_flushed);
    // Records that did not reach the disk: no copy was made.
    const bool flushed = journal_.Flushed(journal_flushed);
    for (std::size_t i = 0, made = 0; i < pending.size(); ++i) {
      report_.Log(pending[i].log_line);
      if (journaled[i] && flushed) {
        CopyOutcome(pending[i].source, pending[i].target, results[made++], pending[i].expected);
      }
    }
    pending.clear();
    pending_sources.clear();
    pending_targets.clear();
  };

  // The window's bar follows the lines of the list.
  const int total = LineCount(list_path);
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
    const std::string log_line = "elenco, riga " + std::to_string(number) + ": \"" + entry.name() +
                                 "\" verso \"" + destination + "\"";
    if (entry.kind() == UpdateEntryKind::kPlain) {
      PendingCopy copy{log_line, CTemp + "\\" + entry.name(), destination + "\\" + entry.name(),
                       expected};
      const std::string source_key = SameFileKey(copy.source);
      const std::string target_key = SameFileKey(copy.target);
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
  *expected = nullptr;
  if (!package_files_) return true;
  const auto it = package_files_->find(SignedFileKey(name));
  if (it == package_files_->end()) {
    report_.Failed(where, name, "file non elencato nella firma del pacchetto");
    return false;
  }
  *expected = &it->second;
  return true;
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
  if (replace) Copy(CTemp + "\\" + name, target, expected);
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

  const std::string setup = DataFolder + "\\setup.exe";
  if (!journal_.BeforeRemove(setup)) return;
  platform::RemoveFile(setup);  // usually there is none
  const std::string copy = DataFolder + "\\" + name;
  if (!Copy(CTemp + "\\" + name, copy, expected)) return;

  MaqZip1.OptionFlag(true);
  // What the archive will write is learnt from a trial extraction into a
  // scratch folder, and journaled before the real one.
  const bool journaled = JournalArchive(copy, name, destination);
  const bool extracted = journaled && MaqZip1.Extract(copy, "*", destination, "-o");
  if (!journaled) {
    // JournalArchive said why.
  } else if (extracted) {
    report_.Log("archivio \"" + name + "\" estratto in \"" + destination + "\"");
    if (platform::FileExists(setup) && journal_.BeforeSetup(name, nested->release)) {
      // Asking for consent to elevate needs someone to ask: not in a silent run.
      platform::ShowProgressMarquee();  // nobody knows how long it takes
      platform::Status started;
      const int result = module2::RunAndWait(setup, !options_.silent, &started);
      if (started) {
        report_.Log("setup.exe terminato con codice " + std::to_string(result));
      } else {
        report_.Failed("avvio", setup, started);
      }
    }
  } else if (MaqZip1.last_error().write_failure) {
    report_.Failed("estrazione", MaqZip1.last_error().path, MaqZip1.last_error().reason);
  } else {
    report_.Log("archivio \"" + name + "\": estrazione non riuscita (" +
                MaqZip1.last_error().reason + ")");
  }

  if (!journal_.BeforeRemove(copy)) return;
  const platform::Status removed = platform::RemoveFile(copy);
  if (!removed) report_.Failed("eliminazione", copy, removed);
}

bool Form1::JournalArchive(const std::string& archive, const std::string& name,
                           const std::string& destination) {
  if (!journal_.keeping()) return true;
  std::string scratch;
  if (!ExtractionPath(archive, &scratch)) return false;
  MaqZip1.SetScratchDestination(true);
  const bool extracted = MaqZip1.Extract(archive, "*", scratch, "-o");
  MaqZip1.SetScratchDestination(false);
  bool journaled = extracted;
  if (!extracted) {
    const auto& error = MaqZip1.last_error();
    if (error.write_failure) {
      report_.Failed("estrazione", error.path, error.reason);
    } else {
      report_.Log("archivio \"" + name + "\": estrazione non riuscita (" + error.reason + ")");
    }
  } else {
    journaled = JournalMissingFolders(destination);
    // Folders before the files in them, so that an undo, which goes
    // backwards, empties a folder before it removes it.
    std::vector<std::string> pending{std::string()};
    while (journaled && !pending.empty()) {
      const std::string relative = pending.back();
      pending.pop_back();
      std::vector<platform::FolderEntry> entries;
      const platform::Status listed = platform::ListFolder(scratch + relative, &entries);
      if (!listed) {
        report_.Failed("elenco file", scratch + relative, listed);
        journaled = false;
        break;
      }
      for (const auto& entry : entries) {
        const std::string inside = relative + "\\" + entry.name;
        const std::string target = destination + inside;
        if (entry.kind == platform::EntryKind::kFolder) {
          if (!platform::FolderExists(target) && !journal_.BeforeFolder(target)) {
            journaled = false;
            break;
          }
          pending.push_back(inside);
        } else if (entry.kind == platform::EntryKind::kFile) {
          const std::string sha = FileSha256(scratch + inside);
          if (sha.empty()) {
            report_.Failed("lettura", scratch + inside, "file estratto non leggibile");
            journaled = false;
            break;
          }
          if (!journal_.BeforeWrite(target, sha)) {
            journaled = false;
            break;
          }
        }
      }
    }
  }
  platform::RemoveFolderTree(scratch);  // a failure leaves it to the temporary-folder sweep
  return journaled;
}
