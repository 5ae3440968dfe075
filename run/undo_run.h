// "/RIPRISTINA": the last kept run is undone, going back through its journal.
#pragma once

#include <map>
#include <optional>
#include <set>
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
  // Undoes the records, the last one first, but for those a later record
  // says were not made.
  void UndoRecords();
  // Marks in `not_made_` the records that a not-made record answers: the
  // last one before it for the same path, with the same kept name.
  void FindNotMade();
  void Undo(const PackageRecord& record);
  void Undo(const FileRecord& record);
  void Undo(const RemovedRecord& record);
  void Undo(const FolderRecord& record);
  void Undo(const ShortcutRecord& record);
  void Undo(const ShortcutHashRecord& record);
  void Undo(const SetupRecord& record);
  void Undo(const DestinationRecord& record);
  void Undo(const NotMadeRecord& record);
  // Puts back what `path` held before the run: the kept file, or nothing.
  void PutBack(const std::string& path, const std::string& sha256, const std::string& kept_name);
  // Holds back the run's package, on the disk; false, after recording why,
  // when it cannot: nothing is put back then.
  bool HoldBack();
  // Brings the deletions made so far to the disk; false, after recording
  // why, when they may not be there: the run stays then.
  bool FlushDeletions();
  // Lets the run go, every file of it back or left by the user's change.
  void Finish();
  // When the run last wrote its journal, as the box tells it; empty when
  // unknown.
  std::string RunTime() const;
  // The box's line on what was undone, and how the hold-back ends.
  std::string Summary() const;
  // `path` changed after the run: it stays as it is, and the box says so.
  void LeftChanged(const std::string& path);
  // True, after the box has been told, when `path` is no longer a file nor
  // missing (a folder, say): it stays as it is.
  bool LeftReplaced(const std::string& path);

  RunReport* report_;
  RunChanges* changes_;
  RunPlaces places_;
  std::string run_name_;
  std::string run_folder_;
  std::string run_time_;
  std::string kept_folder_;  // with its final backslash
  std::vector<JournalRecord> records_;
  std::string package_;
  bool failed_ = false;  // something could not be put back: the run stays
  int restored_ = 0;
  int removed_ = 0;
  std::map<std::string, std::string> shortcut_hashes_;  // by path in lower case
  std::map<std::string, std::size_t>
      made_;                       // the line that first made a file, by path in lower case
  std::size_t at_ = 0;             // the line being undone
  std::vector<bool> not_made_;     // by line: a change the run did not make
  std::set<std::string> emptied_;  // the folders the undo deleted something from
  std::vector<std::string> left_;  // the box's lines about what stays as it is
};
