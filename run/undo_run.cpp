// "/RIPRISTINA": the last kept run is undone, going back through its journal.
#include "run/undo_run.h"

#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/module2.h"
#include "common/windows_names.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "platform/ownership.h"
#include "run/form1.h"
#include "run/run_journal.h"
#include "run/signing_policy.h"

namespace {

// Removes the temporary files that a killed run left in `folder`.
void RemoveLeftoversIn(const std::string& folder) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, &entries)) return;
  for (const auto& entry : entries) {
    if (entry.kind == platform::EntryKind::kFile && platform::IsLeftoverTempName(entry.name)) {
      platform::RemoveListedFile(folder, entry.name);  // a failure leaves it for a later run
    }
  }
}

// The path a file, removal or shortcut record changes, and its kept name;
// false for a record of another kind.
bool ChangeOf(const JournalRecord& record, std::string* path, std::string* kept) {
  if (const auto* file = std::get_if<FileRecord>(&record)) {
    *path = file->path;
    *kept = file->kept;
  } else if (const auto* removed = std::get_if<RemovedRecord>(&record)) {
    *path = removed->path;
    *kept = removed->kept;
  } else if (const auto* shortcut = std::get_if<ShortcutRecord>(&record)) {
    *path = shortcut->path;
    *kept = shortcut->kept;
  } else {
    return false;
  }
  return true;
}

// The folder where a record's change was made, for its leftovers; empty for
// a record that changed no folder.
std::string FolderOf(const JournalRecord& record) {
  std::string path, kept;
  if (ChangeOf(record, &path, &kept)) return module2::ParentFolder(path);
  if (const auto* folder = std::get_if<FolderRecord>(&record)) return folder->path;
  return std::string();
}

// "nessun file eliminato", "1 file eliminato", "2 file eliminati".
std::string FilesCounted(int count, const std::string& one, const std::string& many) {
  if (count == 0) return "nessun file " + one;
  return module2::Counted(static_cast<std::uint64_t>(count), "file " + one, "file " + many);
}

}  // namespace

RunUndo::RunUndo(RunReport* report, RunChanges* changes, RunPlaces places)
    : report_(report), changes_(changes), places_(std::move(places)) {}

std::string RunUndo::Run() {
  // Only runs kept in the user's own folder are undone: what another user
  // could put there would be carried out as this user.
  if (!places_.keep_folder.empty() && platform::FolderExists(places_.keep_folder)) {
    const platform::Status own = platform::CheckOwnFolder(places_.keep_folder);
    if (!own) {
      report_->Failed("ripristino", places_.keep_folder, own);
      return "Ripristino non eseguito";
    }
  }
  // A removal that a killed program left half done is ended first: its run
  // is never undone again.
  FinishRemovals(places_.keep_folder, report_);
  std::vector<std::string> strange;
  const std::vector<std::string> runs = KeptRuns(places_.keep_folder, &strange);
  WarnStrangeRuns(places_.keep_folder, strange, report_);
  if (runs.empty()) {
    report_->Log("ripristino: nessuna esecuzione conservata in \"" + places_.keep_folder + "\"");
    return "Nessun aggiornamento da annullare";
  }
  run_name_ = runs.back();
  run_folder_ = places_.keep_folder + "\\" + run_name_;
  kept_folder_ = run_folder_ + "\\" + kKeptFolderName + "\\";
  report_->Log("ripristino dell'esecuzione \"" + run_folder_ + "\"");
  if (!ReadRecords()) return "Ripristino non eseguito";
  // The package is held back before anything is put back: an undo cut
  // short never lets the next run install it again.
  if (!HoldBack()) return "Ripristino non eseguito";
  // What a killed run was writing is thrown away first.
  RemoveLeftovers();
  UndoRecords();
  // What the undo deleted is on the disk before the run goes, and before
  // the box says the undo is done.
  if (!failed_ && !FlushDeletions()) failed_ = true;
  std::string text;
  if (failed_) {
    // What could not be put back is named among the failures; the run
    // stays, for a later "/RIPRISTINA" to go on from there.
    report_->Log("ripristino non concluso: l'esecuzione \"" + run_folder_ + "\" resta conservata");
    text =
        "Ripristino non concluso: l'esecuzione resta conservata, un nuovo ripristino riprende "
        "da dove si è fermato";
  } else {
    Finish();
    text = "Ripristino concluso\r\n" + Summary();
  }
  for (auto it = left_.rbegin(); it != left_.rend(); ++it) text += "\r\n" + *it;
  return text;
}

bool RunUndo::HoldBack() {
  for (const auto& record : records_) {
    if (const auto* package = std::get_if<PackageRecord>(&record)) package_ = package->name;
  }
  if (package_.empty()) return true;
  // Held back in the user's own state, where nobody else can write.
  const platform::Status held = HoldBackPackage(package_);
  if (!held) {
    report_->Failed("memoria del pacchetto trattenuto", package_, held);
    return false;
  }
  report_->Log("ripristino: pacchetto \"" + package_ +
               "\" trattenuto, si installa solo un pacchetto con nome maggiore");
  return true;
}

std::string RunUndo::Summary() const {
  std::string text = "Annullata l'esecuzione " + run_name_;
  if (!run_time_.empty()) text += " del " + run_time_;
  if (!package_.empty()) text += ", pacchetto " + package_;
  text += ": ";
  text += FilesCounted(restored_, "riportato com'era", "riportati com'erano") + ", " +
          FilesCounted(removed_, "eliminato", "eliminati");
  if (!package_.empty()) {
    text += ". Il pacchetto " + package_ +
            " resta trattenuto finché non arriva un pacchetto con nome maggiore";
  }
  return text;
}

bool RunUndo::ReadRecords() {
  const std::string journal = run_folder_ + "\\" + kJournalName;
  // A run killed before its journal was written had changed nothing yet.
  if (!platform::FileExists(journal)) return true;
  // What another user could have written in the run's folder is not used.
  const platform::Status own = platform::CheckOwnFolder(run_folder_);
  if (!own) {
    report_->Failed("lettura giornale", journal, own);
    return false;
  }
  std::vector<std::string> texts;
  platform::Status read;
  if (!ReadJournal(journal, &texts, &read)) {
    report_->Failed("lettura giornale", journal, read);
    return false;
  }
  // Lines are counted from the journal's first, its format's.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    JournalRecord record;
    if (!ParseRecord(texts[i], &record)) {
      report_->Failed("lettura giornale", journal,
                      "riga " + std::to_string(i + 2) + " non leggibile, nulla ripristinato");
      return false;
    }
    records_.push_back(std::move(record));
  }
  std::size_t bad = 0;
  const std::string refused = CheckJournal(records_, places_, &bad);
  if (!refused.empty()) {
    report_->Failed("lettura giornale", journal,
                    "riga " + std::to_string(bad + 2) + " rifiutata: " + refused + " (\"" +
                        RecordKind(texts[bad]) + "\"), nulla ripristinato");
    return false;
  }
  return true;
}

void RunUndo::RemoveLeftovers() const {
  std::set<std::string> folders;
  for (const auto& record : records_) {
    const std::string folder = FolderOf(record);
    if (!folder.empty()) folders.insert(folder);
  }
  for (const auto& folder : folders) RemoveLeftoversIn(folder);
}

void RunUndo::FindNotMade() {
  not_made_.assign(records_.size(), false);
  // The last record of a change to each path, by the path as Windows
  // compares names: its line and its kept name.
  std::map<std::string, std::pair<std::size_t, std::string>> last;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    std::string path, kept;
    if (const auto* not_made = std::get_if<NotMadeRecord>(&records_[i])) {
      const auto found = last.find(windows_names::WindowsNameKey(not_made->path));
      if (found == last.end()) continue;
      if (found->second.second == not_made->kept) not_made_[found->second.first] = true;
      last.erase(found);
    } else if (ChangeOf(records_[i], &path, &kept)) {
      last[windows_names::WindowsNameKey(path)] = {i, kept};
    }
  }
}

void RunUndo::UndoRecords() {
  FindNotMade();
  // The files the run made where there was none, by the first record that
  // says so: one it removed later in its course was none before it either.
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const auto* file = std::get_if<FileRecord>(&records_[i]);
    if (file && file->kept.empty() && !not_made_[i]) {
      made_.emplace(module2::LowerCase(file->path), i);
    }
  }
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) {
    at_ = static_cast<std::size_t>(records_.rend() - it) - 1;
    if (not_made_[at_]) continue;  // nothing changed, nothing to say
    std::visit([this](const auto& record) { Undo(record); }, *it);
  }
}

void RunUndo::Undo(const PackageRecord&) {}  // held back before the first restore

// Destinations only widen where the journal may reach: checked before.
void RunUndo::Undo(const DestinationRecord&) {}

// It only tells which record is not undone (FindNotMade).
void RunUndo::Undo(const NotMadeRecord&) {}

void RunUndo::Undo(const FileRecord& record) { PutBack(record.path, record.sha256, record.kept); }

void RunUndo::Undo(const ShortcutHashRecord& record) {
  shortcut_hashes_[module2::LowerCase(record.path)] = record.sha256;
}

void RunUndo::Undo(const ShortcutRecord& record) {
  // The hash follows the shortcut in the journal: going backwards, it is
  // known by now, unless the run was killed while writing the shortcut.
  PutBack(record.path, shortcut_hashes_[module2::LowerCase(record.path)], record.kept);
}

void RunUndo::Undo(const RemovedRecord& record) {
  const std::string kept = kept_folder_ + record.kept;
  if (LeftReplaced(record.path)) return;
  const auto made = made_.find(module2::LowerCase(record.path));
  if (made != made_.end() && made->second < at_) return;  // not there before the run
  if (!platform::FileExists(record.path)) {
    if (changes_->Restore(kept, record.path)) {
      ++restored_;
      report_->Log("ripristino: \"" + record.path + "\" rimesso al suo posto");
    } else {
      failed_ = true;
    }
  } else if (FileSha256(record.path) == FileSha256(kept)) {
    report_->Log("ripristino: \"" + record.path + "\" è già com'era");
  } else {
    LeftChanged(record.path);
  }
}

void RunUndo::Undo(const FolderRecord& record) {
  // Gone already, perhaps by an undo cut short: its removal, too, must be
  // on the disk.
  emptied_.insert(module2::ParentFolder(record.path));
  if (!platform::FolderExists(record.path)) return;
  const platform::Status removed = platform::RemoveEmptyFolder(record.path);
  report_->Log("ripristino: cartella \"" + record.path + "\" " +
               (removed ? std::string("eliminata") : "lasciata (" + removed.reason() + ")"));
}

void RunUndo::Undo(const SetupRecord& record) {
  report_->Log("ripristino: quanto ha fatto setup.exe dell'archivio \"" + record.archive +
               "\" non può essere annullato");
  left_.push_back("non annullabile: quanto ha fatto setup.exe dell'archivio \"" + record.archive +
                  "\" (rilascio " + record.release + ")");
}

// `sha256` is what the run put there; when it is not known (a shortcut
// whose run was killed while writing it), the file is taken for the run's.
void RunUndo::PutBack(const std::string& path, const std::string& sha256,
                      const std::string& kept_name) {
  const std::string kept = kept_name.empty() ? std::string() : kept_folder_ + kept_name;
  if (LeftReplaced(path)) return;
  if (!platform::FileExists(path)) {
    if (kept.empty()) {
      // Perhaps deleted by an undo cut short, not yet on the disk.
      emptied_.insert(module2::ParentFolder(path));
      report_->Log("ripristino: \"" + path + "\" non c'è, niente da togliere");
    } else {
      report_->Log("ripristino: \"" + path + "\" eliminato dopo l'aggiornamento, lasciato così");
      left_.push_back("lasciato com'è, eliminato dopo l'aggiornamento: \"" + path + "\"");
    }
    return;
  }
  const std::string current = FileSha256(path);
  if (current.empty()) {
    report_->Failed("lettura", path, "file non leggibile");
    failed_ = true;
    return;
  }
  // As it was already (put back by an undo cut short, or written again
  // as it was by the run): left as it is.
  const std::string old = kept.empty() ? std::string() : FileSha256(kept);
  if (!old.empty() && current == old) {
    report_->Log("ripristino: \"" + path + "\" è già com'era");
    return;
  }
  if (current == sha256 || sha256.empty()) {
    if (kept.empty()) {
      emptied_.insert(module2::ParentFolder(path));
      if (!changes_->Remove(path)) {
        failed_ = true;
        return;
      }
      ++removed_;
      report_->Log("ripristino: \"" + path + "\" eliminato");
    } else if (changes_->Restore(kept, path)) {
      ++restored_;
      report_->Log("ripristino: \"" + path + "\" riportato com'era");
    } else {
      failed_ = true;
    }
    return;
  }
  LeftChanged(path);
}

void RunUndo::LeftChanged(const std::string& path) {
  report_->Log("ripristino: \"" + path + "\" cambiato dopo l'aggiornamento, lasciato com'è");
  left_.push_back("lasciato com'è, cambiato dopo l'aggiornamento: \"" + path + "\"");
}

bool RunUndo::LeftReplaced(const std::string& path) {
  if (!platform::FolderExists(path)) return false;
  report_->Log("ripristino: \"" + path + "\" sostituito da una cartella dopo l'aggiornamento, " +
               "lasciato com'è");
  left_.push_back("lasciato com'è, sostituito da una cartella dopo l'aggiornamento: \"" + path +
                  "\"");
  return true;
}

bool RunUndo::FlushDeletions() {
  for (const auto& folder : emptied_) {
    const platform::Status flushed = platform::FlushFolder(folder);
    if (!flushed) {
      report_->Failed("eliminazione", folder, flushed);
      return false;
    }
  }
  return true;
}

void RunUndo::Finish() {
  run_time_ = RunTime();
  const platform::Status removed = RemoveKeptRun(places_.keep_folder, run_name_);
  if (!removed) report_->Failed("eliminazione", run_folder_, removed);
}

std::string RunUndo::RunTime() const {
  // When the run last wrote its journal: when it ended, or was cut short.
  for (const auto& file : platform::ListFilesWithTimes(run_folder_)) {
    if (file.name != kJournalName) continue;
    const std::time_t when = std::chrono::system_clock::to_time_t(file.last_modified);
    const std::tm* local = std::localtime(&when);
    char text[32];
    if (local && std::strftime(text, sizeof text, "%d/%m/%Y alle %H:%M", local) > 0) return text;
  }
  return std::string();
}

void Form1::UndoLastRun() {
  // Where any run may write: what the journal names elsewhere is refused.
  RunPlaces places;
  places.roots = {DataFolder, program_folder_, platform::TempFolder(),
                  module2::SpecialFolder(platform::kFolderDesktopDirectory)};
  places.keep_folder = KeepFolderFor(DataFolder);
  RunUndo undo(&report_, &changes_, std::move(places));
  Conclude("fine del ripristino", undo.Run());
}
