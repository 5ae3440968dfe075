// The run driver: the window's Load and Activate handlers.
#include "run/form1.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/module2.h"
#include "platform/filesystem.h"
#include "platform/program.h"
#include "platform/settings.h"
#include "run/information.h"
#include "run/package_name.h"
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
      held_files_([](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }) {}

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

  if (!platform::FolderExists(DataFolder)) {
    report_.Log("la cartella predefinita non esiste: esito " + std::to_string(kExitNoDataFolder));
    ShowBox("La cartella predefinita non esiste", platform::MessageIcon::kCritical, kBoxTitle);
    Finish(kExitNoDataFolder);
    return;
  }

  // The copies and the package, which may take long, run off the window's
  // thread; the shortcuts are made on it, where the shell's objects live.
  RunOffWindowThread([this] { SweepProgramFolder(); });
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

void Form1::ShowBox(const std::string& text, platform::MessageIcon icon, const std::string& title) {
  if (!options_.silent) platform::ShowMessage(text, icon, title);
}

void Form1::FolderNotCreated(const std::string& path, const std::string& reason) {
  report_.Failed("creazione cartella", path, reason);
}

bool Form1::Copy(const std::string& source, const std::string& target) {
  const platform::Status status = held_files_.Run(
      [&] { return platform::CopyFileReplacing(source, target); },
      [&](int number, std::chrono::milliseconds delay, const platform::Status& why) {
        report_.Log("copia \"" + source + "\" -> \"" + target + "\": file in uso (" + why.reason() +
                    "), attesa " + std::to_string(number) + " di " + std::to_string(delay.count()) +
                    " ms");
      });
  if (!status) {
    if (status.in_use()) {
      const std::string reason =
          InUseReason(platform::ProgramsHolding({target, source}), status.reason());
      report_.Failed("copia", source + "\" -> \"" + target, reason);
    } else {
      report_.Failed("copia", source + "\" -> \"" + target, status);
    }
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
