// "/RIPRISTINA": the last kept run is undone, going back through its journal.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "run/journal_check.h"
#include "run/journal_records.h"
#include "run/run_changes.h"
#include "run/run_report.h"

class RunUndo {
 public:
  // Undoes the last run kept in `places.keep_folder`, putting files back
  // through `changes` only where a run writes (`places`), and tells `report`
  // what it did.
  RunUndo(RunReport* report, RunChanges* changes, RunPlaces places);
  RunUndo(const RunUndo&) = delete;
  RunUndo& operator=(const RunUndo&) = delete;

  // Undoes it; the text for the information box, which names what stays as
  // it is.
  std::string Run();

 private:
  // Reads the journal of the run; false, after recording why, when it
  // cannot be read, a complete line of it holds no record, or a record
  // reaches where no run writes (CheckJournal).
  bool ReadRecords();
  // Throws away what a killed run was writing in the folders it touched.
  void RemoveLeftovers() const;
  // Undoes the records, the last one first.
  void UndoRecords();
  void Undo(const PackageRecord& record);
  void Undo(const FileRecord& record);
  void Undo(const RemovedRecord& record);
  void Undo(const FolderRecord& record);
  void Undo(const ShortcutRecord& record);
  void Undo(const ShortcutHashRecord& record);
  void Undo(const SetupRecord& record);
  void Undo(const DestinationRecord& record);
  // Puts back what `path` held before the run: the kept file, or nothing.
  void PutBack(const std::string& path, const std::string& sha256, const std::string& kept_name);
  // Holds back the run's package, and lets the run go.
  void Finish();
  // `path` changed after the run: it stays as it is, and the box says so.
  void LeftChanged(const std::string& path);
  // True, after the box has been told, when `path` is no longer a file nor
  // missing (a folder, say): it stays as it is.
  bool LeftReplaced(const std::string& path);

  RunReport* report_;
  RunChanges* changes_;
  RunPlaces places_;
  std::string run_folder_;
  std::string kept_folder_;  // with its final backslash
  std::vector<JournalRecord> records_;
  std::string package_;
  std::map<std::string, std::string> shortcut_hashes_;  // by path in lower case
  std::vector<std::string> left_;                       // the box's lines about what stays as it is
};
