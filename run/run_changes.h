// The run's one door to what it changes outside its temporary folder: the
// data folder, the destinations of the update list, the shortcuts. Each
// change is recorded in the run's journal first (so that "/RIPRISTINA" can
// undo it), the record brought to the disk, and only then made; a change the
// journal refuses is not made; one that fails keeps nothing of what it would
// have replaced (RunJournal::NotMade). Failures are recorded in the run's
// report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/module2.h"
#include "extraction/archive.h"
#include "platform/filesystem.h"
#include "platform/shell_link.h"
#include "platform/status.h"
#include "run/held_files.h"
#include "run/installed_files.h"
#include "run/run_journal.h"
#include "run/run_report.h"

// What the window's progress bar follows, as its label says: the package's
// bytes written, then the lines of its update list carried out, and a nested
// setup.exe while it runs.
inline constexpr const char* kPhaseExtraction = "estrazione del pacchetto";
inline constexpr const char* kPhaseCopies = "copia dei file dell'elenco";
inline constexpr const char* kPhaseSetup = "setup.exe in esecuzione";

class RunChanges {
 public:
  // `folders` hears of the folders that could not be made and of the names
  // skipped in the temporary folder; `sleep` waits for a file held open.
  RunChanges(RunReport* report, RunJournal* journal, extraction::ArchiveExtractor* extractor,
             module2::FolderObserver* folders, HeldFileWaits::Sleep sleep);
  RunChanges(const RunChanges&) = delete;
  RunChanges& operator=(const RunChanges&) = delete;

  // Copies `source` to `target`, recording a failure; true when the copy
  // was made. With `expected`, only a copy that holds exactly that is made.
  // A target held open by another program is tried again for a while.
  // With `known`, what the source holds, a target that holds it already is
  // left as it is (and that counts as made), and one copied is recorded.
  bool Copy(const std::string& source, const std::string& target,
            const platform::ExpectedContent* expected = nullptr,
            const KnownContent* known = nullptr);

  // One of many copies that do not depend on one another: no target is
  // another's source or target.
  struct PlannedCopy {
    std::string log_line;  // logged before the copy's outcome
    std::string source, target;
    const platform::ExpectedContent* expected = nullptr;
    const KnownContent* known = nullptr;  // as for Copy
    // The source is a file of the package's folder that nothing reads
    // afterwards: it may be moved into place rather than copied
    // (platform::FlushGroup::CopyFilesReplacing).
    bool movable = false;
  };
  // Makes `copies` several at once, their records flushed with their data;
  // then, in their order, logs each one's line and its outcome (a copy the
  // journal refused has only its line).
  void CopyAll(const std::vector<PlannedCopy>& copies);

  // Puts the file kept as `kept` back at `path` (platform::RestoreKept),
  // recording a failure; true when it is back. Only the undo does it, and
  // no journal records it.
  bool Restore(const std::string& kept, const std::string& path);

  // The record of the files installed that Copy and CopyAll consult and
  // keep; nothing (the default) copies every file.
  void SetInstalledFiles(InstalledFiles* installed) { installed_ = installed; }
  // True when `target` holds `known` already, as the record or the file
  // tells; then it is logged as left as it is.
  bool AlreadyThere(const std::string& target, const KnownContent* known);

  // Deletes the file `path`, recording a failure; true when it is gone.
  bool Remove(const std::string& path);
  // Deletes the file `path` when there is one: true when there is none
  // afterwards. A file (or anything else) that stays is a failure recorded,
  // as is a removal the journal refused.
  bool RemoveIfThere(const std::string& path);

  // Makes the folder `path` and those missing above it; `built` is the
  // deepest that exists afterwards (a folder that cannot be made is told to
  // the observer). False when the journal refused them: nothing was made.
  bool MakeFolders(const std::string& path, std::string* built);

  // The update list names the folder `path` as a destination of what
  // follows; the journal hears of it.
  void NameDestination(const std::string& path) { journal_->NameDestination(path); }

  // Saves `link` as the shortcut `path`; true when it was saved.
  bool SaveShortcut(const platform::ShellLink& link, const std::string& path);

  // Extracts the nested archive `archive` (listed as `name`) into
  // `destination`, overwriting; true when it was extracted. What it will
  // write is learnt first from a trial extraction into a private scratch
  // folder: the journal records it, and `program` is what it put at the
  // path `program_path` (nothing when it put no file there), the content
  // that a program started from there must hold.
  bool ExtractArchive(const std::string& archive, const std::string& name,
                      const std::string& destination, const std::string& program_path,
                      std::optional<platform::ExpectedContent>* program);

  // Runs the nested archive `archive`'s `setup`, of release `release`, and
  // waits for it, only when it holds exactly `content` as it starts (it is
  // checked and held as it is started: platform::RunCheckedProgram). With
  // `may_ask`, a setup.exe that needs elevation asks the user's consent.
  void StartSetup(const std::string& setup, const platform::ExpectedContent& content,
                  const std::string& archive, int release, bool may_ask);

  // A fresh path in the temporary folder to extract `archive` into, or, when
  // there is no usable temporary folder, a failed extraction of it recorded
  // and false.
  bool ExtractionPath(const std::string& archive, std::string* path);

 private:
  // Tells the record of installed files that `target` was copied: given
  // `known` when it now holds that, else without it (a copy not made, or of
  // unknown bytes).
  void NoteCopied(const std::string& target, const KnownContent* known);
  // Makes the copies that `journaled` allows, with the records written for
  // them (unflushed): the one flush of the copies' data brings the records
  // to the disk before the first copy takes its name. One outcome per copy;
  // none for a copy not made (refused by the journal, or its records did not
  // reach the disk).
  std::vector<std::optional<platform::Status>> CopyRecorded(const std::vector<PlannedCopy>& copies,
                                                            const std::vector<bool>& journaled);
  // Records the outcome of a copy's first attempt, trying it again while
  // its file is held; true when it was made.
  bool CopyOutcome(const std::string& source, const std::string& target,
                   const platform::Status& first, const platform::ExpectedContent* expected);
  // Records the folders of `path` that do not exist yet, outermost first,
  // before something creates them; false when they must not be made.
  bool JournalMissingFolders(const std::string& path);
  // Records what extracting `archive` into `destination` will write, learnt
  // from a trial extraction, and what it puts at `program_path` (see
  // ExtractArchive); false, with the reason recorded, when the extraction
  // must not be made.
  bool JournalExtraction(const std::string& archive, const std::string& name,
                         const std::string& destination, const std::string& program_path,
                         std::optional<platform::ExpectedContent>* program);
  // The content the trial extraction into `scratch` put at the path `path`
  // under `destination`: nothing when it put no file there. False, with the
  // reason recorded, when it cannot be read.
  bool TrialContent(const std::string& scratch, const std::string& destination,
                    const std::string& path, std::optional<platform::ExpectedContent>* content);
  // Records the folders and files of `scratch` as written under
  // `destination`, each folder before what it holds.
  bool JournalTree(const std::string& scratch, const std::string& destination);
  // module2::MarkUnfinished, its failure recorded.
  bool MarkUnfinished(const std::string& folder);
  // Records why the last extraction of the archive `name` failed.
  void ExtractionFailed(const std::string& name);

  RunReport* report_;
  RunJournal* journal_;
  extraction::ArchiveExtractor* extractor_;
  module2::FolderObserver* folders_;
  HeldFileWaits held_files_;
  InstalledFiles* installed_ = nullptr;
};
