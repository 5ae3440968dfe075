// The run driver: the window's Load and Activate handlers.
#include "run/form1.h"

#include <string>
#include <utility>

#include "common/module2.h"
#include "platform/filesystem.h"
#include "platform/program.h"
#include "platform/settings.h"
#include "run/information.h"
#include "run/package_name.h"
#include "run/run_setup.h"

Form1::Form1(CommandLineOptions options) : options_(std::move(options)) {}

Form1::~Form1() {
  if (run_lock_ && run_lock_->held()) platform::SetLeftoverRemoval(false);
}

void Form1::OnLoad() { FirstActivation = true; }

void Form1::OnActivate() {
  if (!FirstActivation) return;
  FirstActivation = false;
  platform::YieldToWindow();

  if (!options_.log_path.empty()) report_.OpenLog(options_.log_path);
  program_folder_ = platform::ProgramFolder();
  const std::string setting =
      platform::ReadSetting(kSettingsApplication, kSettingsSection, "archivio", "C:\\nuvra\\x.mdb");
  DataFolder = module2::ParentFolder(setting);
  report_.Log("impostazione archivio: \"" + setting + "\"; cartella predefinita: \"" + DataFolder +
              "\"; cartella del programma: \"" + program_folder_ + "\"");

  if (options_.show_information) {
    report_.Log("richiesta /?: informazioni mostrate");
    // An explicit request for information is answered even in silent mode.
    platform::ShowMessage(
        InformationText(platform::ProgramVersionNumbers(), platform::LegalCopyright(), DataFolder),
        platform::MessageIcon::kInformation, kBoxTitle);
    platform::EndProgram(kExitDone);
  }

  if (!TakeRunLock()) {
    report_.Log("un aggiornamento è già in corso: esito " + std::to_string(kExitAlreadyRunning));
    ShowBox(kAlreadyRunningText, platform::MessageIcon::kWarning, kBoxTitle);
    Finish(kExitAlreadyRunning);
    return;
  }

  if (!platform::FolderExists(DataFolder)) {
    report_.Log("la cartella predefinita non esiste: esito " + std::to_string(kExitNoDataFolder));
    ShowBox("La cartella predefinita non esiste", platform::MessageIcon::kCritical, kBoxTitle);
    Finish(kExitNoDataFolder);
    return;
  }

  SweepProgramFolder();
  ProcessShortcutList();

  int code = kExitDone;
  if (!report_.failures().empty()) {
    code = kExitFailures;
    ShowBox(report_.WarningText(), platform::MessageIcon::kWarning, kBoxTitle);
  } else if (report_.log_failed()) {
    code = kExitLogNotWritable;
  }
  report_.Log("fine: " + std::to_string(report_.failures().size()) +
              " operazioni non riuscite; esito " + std::to_string(code));
  ShowBox("Operazione conclusa", platform::MessageIcon::kInformation, "");
  Finish(code);
}

void Form1::Finish(int exit_code) {
  exit_code_ = exit_code;
  platform::UnloadWindow(exit_code);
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
      platform::SetLeftoverRemoval(true);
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
  report_.Failed("creazione cartella", path, reason);
}

bool Form1::Copy(const std::string& source, const std::string& target) {
  const platform::Status status = platform::CopyFileReplacing(source, target);
  if (!status) {
    report_.Failed("copia", source + "\" -> \"" + target, status);
    return false;
  }
  report_.Log("copiato \"" + source + "\" in \"" + target + "\"");
  return true;
}

int RunSetup() {
  const CommandLineOptions options = ParseCommandLine(platform::CommandLine());
  Form1 form(options);
  platform::WindowOptions window;
  window.label = kWindowLabel;
  window.visible = !options.silent;
  return platform::RunWindow(form, window);
}
