// The journal of a run: what the run is about to change outside its
// temporary folder, on the disk before the change is made, with the old
// files kept beside it, so that "/RIPRISTINA" can put back what was there.
//
// Runs are kept in a hidden folder beside the data folder (for C:\nuvra,
// C:\.nuvra-ripristino), on the data folder's volume, so that an old file is
// kept as a hard link to its data rather than a copy. Each run that changes
// something gets a folder of its own there, numbered in order: its journal
// "giornale.txt" and the old files under "copie". The newest runs are kept,
// as many as the setting says; older ones go when a new one begins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/filesystem.h"
#include "run/run_report.h"

// The setting (application Nuvra, section Settings) with the number of runs
// kept; 0 keeps none and writes no journal.
inline constexpr const char* kKeptRunsKey = "esecuzioniconservate";
inline constexpr int kDefaultKeptRuns = 3;

// The folder where the runs of `data_folder` are kept; empty when the data
// folder has no parent folder to hold it.
std::string KeepFolderFor(const std::string& data_folder);
// The runs kept there, by folder name, oldest first: the folders that this
// program made for its runs (named by eight digits, holding the folder of
// the old files). Anything else named as a run (a file, a link, a folder
// with other contents) is never followed: `strange`, when given, receives
// its names.
std::vector<std::string> KeptRuns(const std::string& keep_folder,
                                  std::vector<std::string>* strange = nullptr);
// Logs, as a warning, each name of `strange` (from KeptRuns) left alone.
void WarnStrangeRuns(const std::string& keep_folder, const std::vector<std::string>& strange,
                     RunReport* report);
// Removes the kept run `run` from `keep_folder`. It is first renamed, on
// the disk, to a name no run has, so that a removal cut short never leaves
// a half-removed run listed: FinishRemovals ends it.
platform::Status RemoveKeptRun(const std::string& keep_folder, const std::string& run);
// The two steps of RemoveKeptRun: the renaming that marks `run` as going,
// then the removal of the run so marked.
platform::Status MarkKeptRunGoing(const std::string& keep_folder, const std::string& run);
platform::Status RemoveMarkedRun(const std::string& keep_folder, const std::string& run);
// Ends the removals of kept runs that a killed program left, and removes
// the empty folder of a run killed as it began.
void FinishRemovals(const std::string& keep_folder, RunReport* report);
// The name of the next run, after those of `runs` (oldest first, changed
// when they are renumbered), never one of `taken`: when eight digits no
// longer hold it, the runs are first numbered again from the lowest free
// number, in their order. Empty, with the reason in `status`, when that fails.
std::string NextRunName(const std::string& keep_folder, std::vector<std::string>* runs,
                        const std::vector<std::string>& taken, platform::Status* status);

// The complete lines after the first of a journal (journal_records.h reads
// them), in the order written; a last line that a killed run left unfinished
// is not one. False when it cannot be read, or is of another format.
bool ReadJournal(const std::string& path, std::vector<std::string>* lines,
                 platform::Status* status);

// SHA-256 of a file in hexadecimal; empty text when it cannot be read.
std::string FileSha256(const std::string& path);

class RunJournal {
 public:
  explicit RunJournal(RunReport* report) : report_(report) {}
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Keeps `keep` runs of `data_folder`; 0 keeps nothing and writes nothing.
  void Configure(const std::string& data_folder, int keep);
  bool keeping() const { return keep_ > 0 && !keep_folder_.empty() && !broken_; }
  // The package this run installs, for the undo to hold back.
  void SetPackage(const std::string& name);

  // Each Before* (called by RunChanges, the run's door to every change)
  // records a change about to be made and returns true when it
  // may be made. False when what it replaces could not be kept or the
  // record could not be written: the failure is recorded, and the change
  // must not be made.
  //
  // `target` is about to receive a copy of `source`.
  //
  // With `flush` false the record is written but not flushed: the caller
  // makes the copy through NewFlushGroup(), which brings the record to the
  // disk before the copy takes its name, in the flush of the copy's own data
  // where it can, and then tells Flushed() the outcome.
  bool BeforeCopy(const std::string& source, const std::string& target, bool flush = true);
  // The same for many copies, with one flush: one answer per copy.
  std::vector<bool> BeforeCopies(const std::vector<std::pair<std::string, std::string>>& copies,
                                 bool flush = true);
  // A flush group carrying the records written without a flush since the
  // last one, when there are any.
  std::unique_ptr<platform::FlushGroup> NewFlushGroup() const;
  // The outcome of bringing them to the disk. False, after recording the
  // failure, when they did not get there: what they describe must not be
  // (and was not) made.
  bool Flushed(const platform::Status& status);
  // `target` is about to receive data whose SHA-256 is `sha256`.
  bool BeforeWrite(const std::string& target, const std::string& sha256);
  // `path` is about to be deleted.
  bool BeforeRemove(const std::string& path);
  // The folder `path`, missing now, is about to be created.
  bool BeforeFolder(const std::string& path);
  // The shortcut `path` is about to be written, and has been.
  bool BeforeShortcut(const std::string& path);
  void AfterShortcut(const std::string& path);
  // A nested archive's setup.exe is about to run.
  bool BeforeSetup(const std::string& archive, int release);
  // The update list names the folder `path` as a destination: recorded
  // once, before the first change this run makes (in it or elsewhere), so
  // that the undo may reach there.
  void NameDestination(const std::string& path);
  // The changes to `paths` that the last Before* call recorded were not
  // made. A file the run does not replace is not kept: for each path that
  // is still as it was (holding what its kept file holds, or no file when
  // none was kept), a record says on the disk that there is nothing to
  // undo, and then its kept file goes. A path changed all the same, or not
  // recorded by that call, keeps its record and its kept file.
  //
  // The order, for a run killed anywhere: (1) the old file is kept, (2) the
  // record naming it reaches the disk, (3) the change is made, or fails,
  // (4) on a failure, the record that it was not made reaches the disk,
  // (5) the kept file goes. Killed before (2), nothing names the kept file
  // (the run's folder goes with the run). Between (2) and (4) the path is
  // as its kept file, and the undo finds nothing to put back. Between (4)
  // and (5) the kept file stays unused. A kept file never goes while a
  // record on the disk relies on it.
  void NotMade(const std::vector<std::string>& paths);
  // Removes the oldest kept runs that this run marked as going when it
  // began: called once the run's own work is done, and made without the
  // run waiting for it (platform::RemoveFolderTreeDetached).
  void DropMarkedRuns();

 private:
  // Makes this run's folder and journal the first time it changes something.
  bool Begin();
  std::string KeptFolder() const;
  std::string NextKeptName();
  // Keeps `path` under a new name; the name kept ("" when there was no
  // file), or false after recording the failure.
  bool Keep(const std::string& path, std::string* kept);
  bool Write(const std::string& text, bool flush);
  bool RecordWrite(const std::string& target, const std::string& sha256, bool flush);
  void LogKept(const std::string& path, const std::string& keep_path, platform::KeptAs how);

  RunReport* report_;
  int keep_ = 0;
  std::string keep_folder_;
  std::string run_folder_;
  std::string package_;
  bool broken_ = false;
  bool unflushed_ = false;  // records written since the last flush, awaiting one
  std::unique_ptr<platform::RecordFile> file_;
  std::uint64_t kept_count_ = 0;
  std::vector<std::string> destinations_;  // named so far, as Windows compares names
  std::vector<std::string> going_;         // kept runs marked as going, still to remove
  // What the last Before* call recorded: each path and its kept name.
  std::vector<std::pair<std::string, std::string>> last_recorded_;
};
