/*
 * Gathers a run's failed operations in memory and appends timestamped lines to an optional log.
 * Failed() stores the failure before logging it, so WarningText() can show it even when no log is
 * open or the log has stopped working. The first write that fails silences the log and keeps its
 * reason, until OpenLog() starts again.
 */
#include "run/run_report.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "common/module2.h"
#include "platform/filesystem.h"

namespace {

constexpr std::size_t kListedFailures = 10;

std::string Timestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::Now());
  std::tm local{};
  const std::tm* parts = std::localtime(&now);
  // localtime can return null; the zeroed struct still gives strftime defined values to format.
  if (parts) local = *parts;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

bool RunReport::OpenLog(const std::string& path) {
  log_.reset();
  log_path_ = path;
  log_failed_ = false;
  log_failure_.clear();
  platform::Status opened;
  log_ = platform::OpenRecordFile(path, &opened);
  if (!log_) {
    log_failed_ = true;
    log_failure_ = opened.reason();
    return false;
  }
  // This line also tests the log: if the file opens but the write fails, Log() sets log_failed_
  // and the caller gets false.
  Log("avvio");
  return !log_failed_;
}

void RunReport::Log(const std::string& text) {
  if (!log_ || log_failed_) return;
  // Whatever the names in it hold, the line stays one line of text.
  const platform::Status written =
      log_->Write(Timestamp() + " " + module2::SafeText(text) + platform::kLineEnd);
  if (!written) {
    log_failed_ = true;
    log_failure_ = written.reason();
  }
}

void RunReport::Failed(const std::string& operation, const std::string& path,
                       const std::string& reason) {
  failures_.push_back({operation, path, reason});
  Log("ERRORE " + operation + " \"" + path + "\": " + reason);
}

std::string RunReport::WarningText() const {
  std::string text = module2::PluralForm(
      failures_.size(), "Un'operazione non è riuscita:", "Alcune operazioni non sono riuscite:");
  for (std::size_t n = 0; n < failures_.size() && n < kListedFailures; ++n) {
    const auto& f = failures_[n];
    text += "\r\n" + module2::SafeText(f.operation + " \"" + f.path + "\": " + f.reason);
  }
  // With 12 failures, 10 are listed and more is 2.
  if (failures_.size() > kListedFailures) {
    const std::size_t more = failures_.size() - kListedFailures;
    text += "\r\n" +
            module2::PluralForm(more, "...e un'altra operazione non riuscita.",
                                "...e altre " + std::to_string(more) + " operazioni non riuscite.");
  }
  return text;
}
