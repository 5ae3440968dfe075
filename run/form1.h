// Form1: the program's only window. It holds the state of the run and the
// run's procedures, and it is the only place that speaks to the user.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/module2.h"
#include "extraction/archive.h"
#include "formats/signing/package_signature.h"
#include "formats/update_list/update_list_line.h"
#include "platform/run_lock.h"
#include "platform/window.h"
#include "run/command_line.h"
#include "run/installed_files.h"
#include "run/run_changes.h"
#include "run/run_journal.h"
#include "run/run_report.h"
#include "run/signing_policy.h"

inline constexpr const char* kWindowLabel = "Installazione in corso...";
inline constexpr const char* kBoxTitle = "SetupNuvraZip";

// Exit codes of the program.
enum ExitCode : int {
  kExitDone = 0,            // run completed with no failed operation, or "/?" answered
  kExitNoDataFolder = 1,    // the data folder does not exist
  kExitFailures = 2,        // run completed, some operations failed
  kExitLogNotWritable = 3,  // run completed without failures, but the log could not be written
  kExitAlreadyRunning = 4,  // another run of this user was going on: nothing done
  kExitNoWindow = 5,        // the window could not be created; nothing was done
};

inline constexpr const char* kAlreadyRunningText = "Un aggiornamento è già in corso";

// How InstallaSuppGen ended with a package.
enum class PackageOutcome {
  kInstalled,     // its update list was carried out
  kNotInstalled,  // it failed on the way, or had no list to carry out
  // Refused before anything of it was used: a name that breaks the rule, an
  // archive that cannot be opened or is damaged, a signature that does not
  // verify, a key that cannot be read. With a key set the sweep then tries
  // the next package.
  kRefused,
};

class Form1 : public platform::WindowEvents, private module2::FolderObserver {
 public:
  explicit Form1(CommandLineOptions options);
  ~Form1() override;
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  void OnLoad() override;
  void OnActivate() override;
  int OnWindowFailed(const std::string& reason) override;

  // The program-folder sweep: copies the loose files into DataFolder, picks
  // the package with the greatest name and installs it. Gives the path handed
  // to the installer, or empty text when there was no package.
  std::string SweepProgramFolder();
  PackageOutcome InstallaSuppGen(const std::string& NomeFile);
  bool ProcNewFile(const std::string& CTemp);
  void ProcessShortcutList();
  void CreaShortCut(const std::string& Percorso, const std::string& NomeOrig);
  // "/RIPRISTINA": undoes the last kept run and reports what it could not.
  void UndoLastRun();

  bool FirstActivation = false;
  std::string DataFolder;
  extraction::ArchiveExtractor MaqZip1;

  const RunReport& report() const { return report_; }
  int exit_code() const { return exit_code_; }

 private:
  void FolderNotCreated(const std::string& path, const std::string& reason) override;
  void NameSkipped(const std::string& folder, const std::string& name) override;
  void ShowBox(const std::string& text, platform::MessageIcon icon, const std::string& title);
  // With the vendor's key set (or a key setting that cannot be read), reads
  // the program folder's signed manifest (or why there is none to trust)
  // for the loose files and the shortcut list.
  void ReadFolderSignature();
  // What the program folder's file `name` must hold: nullptr when no key
  // is set. False, with the failure recorded, when the file must be left
  // where it is.
  bool FolderFileContent(const std::string& name, const platform::ExpectedContent** expected);
  // What the file a list line names (`name`, inside the package) must hold:
  // nullptr when the package is not signed. False, with the failure
  // recorded under `where`, when the line must be skipped.
  // The phases of InstallaSuppGen. With a key set, the package's signed
  // manifest, read from the archive, gives the files that may be extracted
  // (`listed`), what each must hold (`entries`) and the name it is signed
  // for (`signed_name`, empty for format 1); false, with the refusal
  // recorded, when the package must not be used.
  bool CheckPackageSignature(
      const std::string& NomeFile, const std::string& name,
      std::optional<std::vector<extraction::ArchiveExtractor::ListedFile>>* listed,
      std::vector<ManifestEntry>* entries, std::string* signed_name);
  // Extracts the package into `temp_folder` and checks it against its
  // manifest; kInstalled when its list may be carried out. A package that
  // fails or is refused leaves nothing behind.
  // With `needed`, only the files of those keys are extracted.
  PackageOutcome ExtractPackage(
      const std::string& NomeFile, const std::string& name, const std::string& temp_folder,
      const std::optional<std::vector<extraction::ArchiveExtractor::ListedFile>>& listed,
      const std::vector<ManifestEntry>& entries,
      const std::optional<std::unordered_set<std::string>>& needed);
  // The entries of the package's update list that name a file of the
  // package, read ahead from the archive; nothing when it cannot be read so.
  std::optional<std::vector<UpdateListEntry>> ListAhead(const std::string& NomeFile);
  // Learns what each file of the package that `list` names holds (every
  // file's, without a list), from its directory and its signed manifest
  // (`entries`, empty for an unsigned package).
  void LearnPackageContents(const std::string& NomeFile, const std::vector<ManifestEntry>& entries,
                            const std::vector<UpdateListEntry>* list);
  // What the package's file `name` holds, as far as it is known.
  const KnownContent* KnownContentOf(const std::string& name) const;
  // The keys (SignedFileKey) of the files of the package that its update
  // list needs: the list itself, and each file whose target does not hold it
  // already. Nothing when every file may be needed.
  std::optional<std::unordered_set<std::string>> NeededFiles(
      const std::vector<UpdateListEntry>* list);
  // Removes the package's folder once the run is done with it.
  void RemovePackageFolder(const std::string& temp_folder);
  // Copies the extracted package's update list into DataFolder, carries it
  // out and remembers a signed package installed (`signed_name`: the name
  // its manifest names).
  PackageOutcome CarryOutPackage(const std::string& name, const std::string& signed_name,
                                 const std::string& temp_folder);
  bool PackageFileContent(const std::string& where, const std::string& name,
                          const platform::ExpectedContent** expected);
  void Finish(int exit_code);
  // Ends a run or an undo: the warning box when operations failed, the exit
  // code they give, the last log line ("`ending`: N operazioni non
  // riuscite; esito C"), then `text` in the information box.
  void Conclude(const std::string& ending, const std::string& text);
  // The log's account of a missing data folder: the folder (and the host's
  // own path for it), the setting it came from and where that was read.
  std::string MissingDataFolderDetails(const std::string& setting) const;
  // Reads how many runs to keep and sets the journal up for this run.
  void SetUpJournal();
  // Takes the run lock; false when another run holds it.
  bool TakeRunLock();

  void InstallExecutable(const std::string& CTemp, const std::string& name,
                         const std::string& listed_version, const std::string& destination,
                         const platform::ExpectedContent* expected);
  void InstallNestedArchive(const std::string& CTemp, const std::string& name,
                            const std::string& destination,
                            const platform::ExpectedContent* expected);

  CommandLineOptions options_;
  RunReport report_;
  RunJournal journal_{&report_};
  // Every change the run makes outside its temporary folder goes through it.
  RunChanges changes_;
  std::string program_folder_;
  std::optional<platform::RunLock> run_lock_;
  // While the run holds the lock: leftovers of interrupted runs are removed.
  std::optional<platform::LeftoverRemoval> leftover_removal_;
  int exit_code_ = kExitDone;
  // Folders whose creation failed and was reported, in lower case: a later
  // line that needs the same folder fails again without a second report.
  std::set<std::string> failed_folders_;
  // The key and the remembered signed package, read once when the run
  // starts.
  SigningPolicy signing_;
  // With the vendor's key set, nothing unsigned is used: what each file of
  // the program folder and of the signed package being carried out must
  // hold.
  SignedSources signed_sources_;
  // What the runs installed where, and what the package being carried out
  // holds, by SignedFileKey.
  InstalledFiles installed_;
  std::unordered_map<std::string, KnownContent> package_contents_;
};
