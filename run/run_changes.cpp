// The run's door to what it changes: journal first, then the change.
#include "run/run_changes.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/module2.h"
#include "common/windows_names.h"
#include "formats/signing/package_signature.h"
#include "platform/filesystem.h"
#include "platform/window.h"

RunChanges::RunChanges(RunReport* report, RunJournal* journal,
                       extraction::ArchiveExtractor* extractor, module2::FolderObserver* folders,
                       HeldFileWaits::Sleep sleep)
    : report_(report),
      journal_(journal),
      extractor_(extractor),
      folders_(folders),
      held_files_(std::move(sleep)) {}

namespace {

// Logs `target` as left as it is; what a write there would have cleared
// first (leftovers of killed runs) is cleared all the same.
void LeftAsItIs(RunReport* report, const std::string& target) {
  platform::RemoveLeftoversBeside(target);
  report->Log("\"" + target + "\" già aggiornato, lasciato com'è");
}

}  // namespace

bool RunChanges::AlreadyThere(const std::string& target, const KnownContent* known) {
  if (!known || !installed_ || !installed_->Holds(target, *known)) return false;
  LeftAsItIs(report_, target);
  return true;
}

bool RunChanges::Copy(const std::string& source, const std::string& target,
                      const platform::ExpectedContent* expected, const KnownContent* known) {
  // Nothing written, nothing to record for the undo.
  if (AlreadyThere(target, known)) return true;
  if (!journal_->BeforeCopy(source, target, /*flush=*/false)) return false;
  const auto made = CopyRecorded({{std::string(), source, target, expected}}, {true});
  const bool copied = made[0] && CopyOutcome(source, target, *made[0], expected);
  NoteCopied(target, copied ? known : nullptr);
  if (made[0] && !copied) journal_->NotMade({target});  // what it kept goes
  return copied;
}

void RunChanges::CopyAll(const std::vector<PlannedCopy>& copies) {
  // The targets that hold their copy already are left out: nothing is
  // written to them, nor recorded for the undo.
  std::vector<bool> there(copies.size(), false);
  std::vector<PlannedCopy> to_make;
  std::vector<std::pair<std::string, std::string>> paths;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const auto& copy = copies[i];
    there[i] = copy.known && installed_ && installed_->Holds(copy.target, *copy.known);
    if (there[i]) continue;
    to_make.push_back(copy);
    paths.emplace_back(copy.source, copy.target);
  }
  // A copy whose old file could not be kept is not made: it could not be
  // undone.
  std::vector<std::optional<platform::Status>> made;
  if (!to_make.empty()) made = CopyRecorded(to_make, journal_->BeforeCopies(paths, false));
  std::vector<std::string> not_made;
  for (std::size_t i = 0, next = 0; i < copies.size(); ++i) {
    report_->Log(copies[i].log_line);
    if (there[i]) {
      LeftAsItIs(report_, copies[i].target);
      continue;
    }
    const auto& outcome = made[next++];
    if (!outcome) continue;
    const bool copied =
        CopyOutcome(copies[i].source, copies[i].target, *outcome, copies[i].expected);
    if (!copied) not_made.push_back(copies[i].target);
    NoteCopied(copies[i].target, copied ? copies[i].known : nullptr);
  }
  // What was kept for the copies that failed goes.
  journal_->NotMade(not_made);
}

void RunChanges::NoteCopied(const std::string& target, const KnownContent* known) {
  if (!installed_) return;
  if (known) {
    installed_->Installed(target, *known);
  } else {
    installed_->Changed(target);  // what it holds now is not known
  }
}

std::vector<std::optional<platform::Status>> RunChanges::CopyRecorded(
    const std::vector<PlannedCopy>& copies, const std::vector<bool>& journaled) {
  std::vector<std::pair<std::string, std::string>> allowed;
  std::vector<const platform::ExpectedContent*> expected;
  std::vector<bool> movable;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (!journaled[i]) continue;
    allowed.emplace_back(copies[i].source, copies[i].target);
    expected.push_back(copies[i].expected);
    movable.push_back(copies[i].movable);
  }
  // The journal's records, written without a flush, and the copies' data
  // reach the disk in one flush, before the first copy takes its name.
  const auto group = journal_->NewFlushGroup();
  const std::vector<platform::Status> results =
      group->CopyFilesReplacing(allowed, expected, movable);
  std::vector<std::optional<platform::Status>> made(copies.size());
  // Records that did not reach the disk: no copy was made.
  if (!journal_->Flushed(group->records_flushed())) return made;
  for (std::size_t i = 0, next = 0; i < copies.size(); ++i) {
    if (journaled[i]) made[i] = results[next++];
  }
  return made;
}

bool RunChanges::CopyOutcome(const std::string& source, const std::string& target,
                             const platform::Status& first,
                             const platform::ExpectedContent* expected) {
  // A copy that found its file in use is made again, after a wait, until it
  // goes through or the time for it is spent.
  bool first_attempt = true;
  const platform::Status status = held_files_.Run(
      [&] {
        if (first_attempt) {
          first_attempt = false;
          return first;
        }
        return platform::CopyFileReplacing(source, target, expected);
      },
      [&](int number, std::chrono::milliseconds delay, const platform::Status& why) {
        report_->Log("copia \"" + source + "\" -> \"" + target + "\": file in uso (" +
                     why.reason() + "), attesa " + std::to_string(number) + " di " +
                     std::to_string(delay.count()) + " ms");
      });
  if (!status) {
    if (status.in_use()) {
      const std::string reason =
          InUseReason(platform::ProgramsHolding({target, source}), status.reason());
      report_->Failed("copia", source + "\" -> \"" + target, reason);
    } else {
      report_->Failed("copia", source + "\" -> \"" + target, status);
    }
    return false;
  }
  report_->Log("copiato \"" + source + "\" in \"" + target + "\"");
  return true;
}

bool RunChanges::Restore(const std::string& kept, const std::string& path) {
  const platform::Status restored = platform::RestoreKept(kept, path);
  if (!restored) report_->Failed("ripristino", path, restored);
  return restored.ok();
}

bool RunChanges::Remove(const std::string& path) {
  if (installed_) installed_->Changed(path);
  if (!journal_->BeforeRemove(path)) return false;
  const platform::Status removed = platform::RemoveFile(path);
  if (!removed) {
    report_->Failed("eliminazione", path, removed);
    journal_->NotMade({path});
  }
  return removed.ok();
}

bool RunChanges::RemoveIfThere(const std::string& path) {
  if (installed_) installed_->Changed(path);
  if (!journal_->BeforeRemove(path)) return false;
  const platform::Status removed = platform::RemoveFile(path);
  if (removed || !(platform::FileExists(path) || platform::FolderExists(path))) return true;
  report_->Failed("eliminazione", path, removed);
  journal_->NotMade({path});
  return false;
}

bool RunChanges::JournalMissingFolders(const std::string& path) {
  std::vector<std::string> missing;
  for (std::string folder = path; !module2::IsBlank(folder) && !platform::FolderExists(folder);
       folder = module2::ParentFolder(folder)) {
    if (platform::FileExists(folder)) return true;  // it cannot be made: nothing will be
    missing.push_back(folder);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!journal_->BeforeFolder(*it)) return false;
  }
  return true;
}

bool RunChanges::MakeFolders(const std::string& path, std::string* built) {
  if (!JournalMissingFolders(path)) return false;
  *built = module2::BuildFolderTree(path, folders_);
  return true;
}

bool RunChanges::SaveShortcut(const platform::ShellLink& link, const std::string& path) {
  // Its fields as text, one a line: none of them holds a line end.
  const std::string description = link.target_path + "\n" + link.working_directory + "\n" +
                                  std::to_string(link.window_style) + "\n" + link.icon_location;
  if (installed_ && installed_->HoldsShortcut(path, description)) {
    LeftAsItIs(report_, path);
    return true;
  }
  if (!journal_->BeforeShortcut(path)) return false;
  if (installed_) installed_->Changed(path);
  const platform::Status saved = platform::SaveShellLink(link, path);
  if (!saved) {
    report_->Failed("creazione collegamento", path, saved);
    journal_->NotMade({path});
    return false;
  }
  journal_->AfterShortcut(path);
  if (installed_) installed_->SavedShortcut(path, description);
  return true;
}

bool RunChanges::ExtractArchive(const std::string& archive, const std::string& name,
                                const std::string& destination, const std::string& program_path,
                                std::optional<platform::ExpectedContent>* program) {
  extractor_->OptionFlag(true);
  // What the archive writes is only known once it is written.
  if (installed_) installed_->ChangedAny();
  if (!JournalExtraction(archive, name, destination, program_path, program)) {
    return false;  // it said why
  }
  // A destination under "$TEMP" is a folder this run makes in the temporary
  // folder: marked unfinished while it fills, as a package's is.
  const std::string fresh = module2::FreshTempFolderOf(destination);
  const bool marked = !fresh.empty() && !platform::FolderExists(fresh);
  if (marked && !MarkUnfinished(fresh)) return false;
  if (!extractor_->Extract(archive, "*", destination, "-o")) {
    ExtractionFailed(name);
    if (marked) module2::RemoveUnfinishedFolder(fresh);  // a failure leaves it to the sweep
    return false;
  }
  if (marked) module2::MarkFinished(fresh);
  report_->Log("archivio \"" + name + "\" estratto in \"" + destination + "\"");
  return true;
}

bool RunChanges::MarkUnfinished(const std::string& folder) {
  const platform::Status marked = module2::MarkUnfinished(folder);
  if (!marked) report_->Failed("creazione file", module2::UnfinishedMarkerOf(folder), marked);
  return marked.ok();
}

void RunChanges::ExtractionFailed(const std::string& name) {
  const auto& error = extractor_->last_error();
  if (error.write_failure) {
    report_->Failed("estrazione", error.path, error.reason);
  } else {
    // Damaged or built to harm: its setup.exe is not run, and the run says
    // so, as for the package itself.
    report_->Failed("estrazione", name, "archivio rifiutato, " + error.reason);
  }
}

bool RunChanges::JournalExtraction(const std::string& archive, const std::string& name,
                                   const std::string& destination, const std::string& program_path,
                                   std::optional<platform::ExpectedContent>* program) {
  // The trial is made whether or not the run keeps a journal: what it puts
  // at the program's path is what may be started afterwards, and nothing
  // else. Its folder is the user's alone, so that nobody else can plant or
  // swap a file in it before it is hashed.
  program->reset();
  std::string scratch;
  if (!ExtractionPath(archive, &scratch)) return false;
  // Marked unfinished until it is removed, so that a run killed meanwhile
  // leaves it to the next run's sweep.
  if (!MarkUnfinished(scratch)) return false;
  const platform::Status created = platform::CreatePrivateFolder(scratch);
  if (!created) {
    report_->Failed("creazione cartella", scratch, created);
    module2::MarkFinished(scratch);
    return false;
  }
  extractor_->SetScratchDestination(true);
  const bool extracted = extractor_->Extract(archive, "*", scratch, "-o");
  extractor_->SetScratchDestination(false);
  if (!extracted) ExtractionFailed(name);
  const bool journaled = extracted && TrialContent(scratch, destination, program_path, program) &&
                         (!journal_->keeping() || (JournalMissingFolders(destination) &&
                                                   JournalTree(scratch, destination)));
  module2::RemoveUnfinishedFolder(scratch);  // a failure leaves it to the next sweep
  return journaled;
}

bool RunChanges::TrialContent(const std::string& scratch, const std::string& destination,
                              const std::string& path,
                              std::optional<platform::ExpectedContent>* content) {
  // The path below the destination, as Windows names it: the scratch
  // folder stands for the destination.
  const std::string folder_key = windows_names::WindowsNameKey(destination);
  const std::string key = windows_names::WindowsNameKey(path);
  if (key.size() <= folder_key.size() + 1 || key.compare(0, folder_key.size(), folder_key) != 0 ||
      key[folder_key.size()] != '/') {
    return true;  // outside the destination: the archive puts nothing there
  }
  std::string inside = key.substr(folder_key.size());
  for (char& c : inside) {
    if (c == '/') c = '\\';
  }
  const std::string trial = scratch + inside;
  if (!platform::FileExists(trial)) return true;
  platform::ExpectedContent found;
  if (!HashFile(trial, &found.size, &found.sha256)) {
    report_->Failed("lettura", trial, "file estratto non leggibile");
    return false;
  }
  *content = found;
  return true;
}

bool RunChanges::JournalTree(const std::string& scratch, const std::string& destination) {
  // Folders before the files in them, so that an undo, which goes
  // backwards, empties a folder before it removes it.
  std::vector<std::string> pending{std::string()};
  while (!pending.empty()) {
    const std::string relative = pending.back();
    pending.pop_back();
    std::vector<platform::FolderEntry> entries;
    const platform::Status listed = platform::ListFolder(scratch + relative, &entries);
    if (!listed) {
      report_->Failed("elenco file", scratch + relative, listed);
      return false;
    }
    for (const auto& entry : entries) {
      const std::string inside = relative + "\\" + entry.name;
      const std::string target = destination + inside;
      if (entry.kind == platform::EntryKind::kFolder) {
        if (!platform::FolderExists(target) && !journal_->BeforeFolder(target)) return false;
        pending.push_back(inside);
      } else if (entry.kind == platform::EntryKind::kFile) {
        const std::string sha = FileSha256(scratch + inside);
        if (sha.empty()) {
          report_->Failed("lettura", scratch + inside, "file estratto non leggibile");
          return false;
        }
        if (!journal_->BeforeWrite(target, sha)) return false;
      }
    }
  }
  return true;
}

void RunChanges::StartSetup(const std::string& setup, const platform::ExpectedContent& content,
                            const std::string& archive, int release, bool may_ask) {
  if (!journal_->BeforeSetup(archive, release)) return;
  if (installed_) installed_->ChangedAny();  // the program may write anywhere
  platform::ShowProgressPhase(kPhaseSetup);
  platform::ShowProgressMarquee();  // nobody knows how long it takes
  platform::Status started;
  const int result = module2::RunCheckedAndWait(setup, content, may_ask, &started);
  platform::ShowProgressPhase(kPhaseCopies);  // the list goes on
  if (started) {
    report_->Log("setup.exe terminato con codice " + std::to_string(result));
  } else {
    report_->Failed("avvio", setup, started);
  }
}

bool RunChanges::ExtractionPath(const std::string& archive, std::string* path) {
  platform::Status temp_found;
  *path = module2::NewTempPath(folders_, &temp_found);
  if (temp_found) return true;
  report_->Failed("estrazione", archive,
                  "nessuna cartella temporanea utilizzabile: " + temp_found.reason());
  return false;
}
