// The run driver: the window's Load and Activate handlers.
#include "run/form1.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/module2.h"
#include "common/package_name.h"
#include "platform/filesystem.h"
#include "platform/program.h"
#include "platform/settings.h"
#include "run/information.h"
#include "run/run_setup.h"

namespace {

// Runs `work` on a thread of its own while this thread, the window's, goes on
// handling the window's events and drawing its progress; returns once the
// work has ended. Where no thread can be started the work runs here.
void RunOffWindowThread(const std::function<void()>& work) {
  std::atomic<bool> finished{false};
  std::thread worker;
  try {
    worker = std::thread([&] {
      work();
      finished = true;
      platform::WakeWindow();
    });
  } catch (const std::system_error&) {
    work();
    return;
  }
  platform::HandleWindowEventsUntil([&] { return finished.load(); });
  worker.join();
}

}  // namespace

Form1::Form1(CommandLineOptions options)
    : options_(std::move(options)),
      changes_(&report_, &journal_, &MaqZip1, this,
               [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }) {}

Form1::~Form1() = default;

void Form1::OnLoad() { FirstActivation = true; }

void Form1::OnActivate() {
  if (!FirstActivation) return;
  FirstActivation = false;
  platform::YieldToWindow();

  if (!options_.log_path.empty()) report_.OpenLog(options_.log_path);
  program_folder_ = platform::ProgramFolder();
  // A value that cannot be read, or is of another kind than text, is no path:
  // it is a failure, never the default folder, which could be another
  // installation's.
  platform::Status read;
  const std::string setting = platform::ReadPathSetting(kSettingsApplication, kSettingsSection,
                                                        "archivio", "C:\\nuvra\\x.mdb", &read);
  if (!read) {
    report_.Failed("lettura impostazione",
                   std::string(kSettingsApplication) + "\\" + kSettingsSection + "\\archivio",
                   read);
  }
  DataFolder = module2::ParentFolder(setting);
  report_.Log("impostazione archivio: \"" + setting + "\"; cartella predefinita: \"" + DataFolder +
              "\"; cartella del programma: \"" + program_folder_ + "\"");

  if (options_.show_information) {
    report_.Log("richiesta /?: informazioni mostrate");
    // An explicit request for information is answered even in silent mode.
    platform::ShowMessage(
        InformationText(platform::ProgramVersionNumbers(), platform::LegalCopyright(), DataFolder,
                        SigningPolicy::Read().held()),
        platform::MessageIcon::kInformation, kBoxTitle);
    platform::EndProgram(kExitDone);
  }

  if (!read) {
    report_.Log("impostazione archivio illeggibile: esito " + std::to_string(kExitFailures));
    ShowBox(report_.WarningText(), platform::MessageIcon::kWarning, kBoxTitle);
    Finish(kExitFailures);
    return;
  }

  if (!TakeRunLock()) {
    report_.Log("un aggiornamento è già in corso: esito " + std::to_string(kExitAlreadyRunning));
    ShowBox(kAlreadyRunningText, platform::MessageIcon::kWarning, kBoxTitle);
    Finish(kExitAlreadyRunning);
    return;
  }

  if (!platform::FolderExists(DataFolder)) {
    report_.Log(MissingDataFolderDetails(setting));
    report_.Log("la cartella predefinita non esiste: esito " + std::to_string(kExitNoDataFolder));
    ShowBox("La cartella predefinita non esiste", platform::MessageIcon::kCritical, kBoxTitle);
    Finish(kExitNoDataFolder);
    return;
  }

  if (options_.undo) {
    UndoLastRun();
    return;
  }

  SetUpJournal();
  signing_ = SigningPolicy::Read();
  // The copies and the package, which may take long, run off the window's
  // thread; the shortcuts are made on it, where the shell's objects live.
  RunOffWindowThread([this] {
    // What the last runs installed; a record that cannot be read leaves
    // every file to be read and compared.
    platform::Status read;
    installed_.Load(&read);
    changes_.SetInstalledFiles(&installed_);
    SweepProgramFolder();
  });
  ProcessShortcutList();
  changes_.SetInstalledFiles(nullptr);
  if (const platform::Status saved = installed_.Save(); !saved) {
    report_.Failed("memoria dei file installati", kInstalledFilesRecord, saved);
  }
  journal_.DropMarkedRuns();

  Conclude("fine", "Operazione conclusa");
}

void Form1::Conclude(const std::string& ending, const std::string& text) {
  int code = kExitDone;
  if (!report_.failures().empty()) {
    code = kExitFailures;
    ShowBox(report_.WarningText(), platform::MessageIcon::kWarning, kBoxTitle);
  } else if (report_.log_failed()) {
    code = kExitLogNotWritable;
  }
  report_.Log(ending + ": " +
              module2::Counted(report_.failures().size(), "operazione non riuscita",
                               "operazioni non riuscite") +
              "; esito " + std::to_string(code));
  std::string shown = text;
  if (report_.log_failed()) {
    // The box is then the only place that can say it.
    shown += "\r\n" + module2::SafeText("Registro non scritto: \"" + report_.log_path() + "\" (" +
                                        report_.log_failure() + ")");
  }
  ShowBox(shown, platform::MessageIcon::kInformation, "");
  Finish(code);
}

std::string Form1::MissingDataFolderDetails(const std::string& setting) const {
  std::string text;
  if (DataFolder.empty()) {
    text = "cartella predefinita vuota: l'impostazione archivio \"" + setting +
           "\" non nomina una cartella";
  } else {
    text = "cartella predefinita \"" + DataFolder + "\"";
    // Where the host keeps it under another name (a mapped drive).
    const std::string native = platform::NativePath(DataFolder);
    if (!native.empty() && native != DataFolder) text += " (sul sistema \"" + native + "\")";
    text += ": non è una cartella esistente";
  }
  return text + "; impostazioni lette da " +
         platform::SettingsStore(kSettingsApplication, kSettingsSection);
}

int Form1::OnWindowFailed(const std::string& reason) {
  if (!options_.log_path.empty()) report_.OpenLog(options_.log_path);
  report_.Failed("creazione finestra", "Form1", reason);
  report_.Log("fine: la finestra non può essere creata, nulla è stato fatto; esito " +
              std::to_string(kExitNoWindow));
  exit_code_ = kExitNoWindow;
  return kExitNoWindow;
}

void Form1::Finish(int exit_code) {
  exit_code_ = exit_code;
  platform::UnloadWindow(exit_code);
}

void Form1::SetUpJournal() {
  platform::Status read;
  const std::string text =
      platform::ReadSetting(kSettingsApplication, kSettingsSection, kKeptRunsKey, "", &read);
  int keep = kDefaultKeptRuns;
  if (!read) {
    report_.Failed(
        "lettura impostazione",
        std::string(kSettingsApplication) + "\\" + kSettingsSection + "\\" + kKeptRunsKey, read);
  } else if (!module2::IsBlank(text)) {
    const auto value = module2::ToInteger16(text);
    if (value && *value >= 0) {
      keep = *value;
    } else {
      report_.Log("impostazione " + std::string(kKeptRunsKey) + " \"" + text +
                  "\" non valida: " + module2::PluralForm(keep, "si conserva ", "si conservano ") +
                  module2::Counted(keep, "esecuzione", "esecuzioni"));
    }
  }
  journal_.Configure(DataFolder, keep);
  if (!journal_.keeping()) {
    report_.Log("ripristino: nessuna esecuzione conservata");
  } else {
    report_.Log(
        "ripristino: " +
        module2::PluralForm(keep, "si conserva l'ultima esecuzione",
                            "si conservano le ultime " + std::to_string(keep) + " esecuzioni") +
        " in \"" + KeepFolderFor(DataFolder) + "\"");
  }
}

bool Form1::TakeRunLock() {
  run_lock_ = platform::RunLock::TryAcquire();
  switch (run_lock_->state()) {
    case platform::RunLock::State::kHeldElsewhere:
      return false;
    case platform::RunLock::State::kHeld:
      // No other run of this user writes anything now: what a temporary
      // file left in a folder the run writes into belongs to a run that was
      // interrupted.
      leftover_removal_.emplace();
      return true;
    case platform::RunLock::State::kUnavailable:
      break;
  }
  // Without the lock the run still does its work, but leaves every temporary
  // file alone: another run might be writing it.
  report_.Log("blocco dell'aggiornamento non disponibile (" + run_lock_->reason() +
              "): i residui di esecuzioni interrotte restano");
  return true;
}

void Form1::ShowBox(const std::string& text, platform::MessageIcon icon, const std::string& title) {
  if (!options_.silent) platform::ShowMessage(text, icon, title);
}

void Form1::FolderNotCreated(const std::string& path, const std::string& reason) {
  if (!failed_folders_.insert(module2::LowerCase(path)).second) {
    report_.Log("cartella \"" + path + "\" di nuovo non creata (" + reason + ")");
    return;
  }
  report_.Failed("creazione cartella", path, reason);
}

void Form1::NameSkipped(const std::string& folder, const std::string& name) {
  report_.Log("in \"" + folder + "\" il file \"" + name +
              "\" ha un nome che Windows non ammette: lasciato com'è");
}

int RunSetup() {
  const CommandLineOptions options = ParseCommandLine(platform::CommandLine());
  Form1 form(options);
  platform::WindowOptions window;
  window.label = kWindowLabel;
  window.visible = !options.silent;
  return platform::RunWindow(form, window);
}
