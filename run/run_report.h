// What a run did: the operations that failed, and the log asked for with
// "/LOG=".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/durable_writes.h"
#include "platform/status.h"

struct FailedOperation {
  std::string operation;  // in Italian: "copia", "eliminazione", ...
  std::string path;
  std::string reason;  // the platform's own words
};

class RunReport {
 public:
  // Starts appending to the log file, held open until the report goes (or
  // another log is opened) so that a line costs one write; false when it
  // cannot be written. Each line is handed to the system as it is logged: a
  // run killed afterwards loses none.
  bool OpenLog(const std::string& path);
  bool log_failed() const { return log_failed_; }
  // The log asked for, and why it could not be written (empty while it
  // could).
  const std::string& log_path() const { return log_path_; }
  const std::string& log_failure() const { return log_failure_; }

  // One timestamped line in the log, when there is one: the text as
  // module2::SafeText shows it, whatever names from outside it holds.
  void Log(const std::string& text);
  // Records a failed basic operation and logs it.
  void Failed(const std::string& operation, const std::string& path, const std::string& reason);
  void Failed(const std::string& operation, const std::string& path,
              const platform::Status& status) {
    Failed(operation, path, status.reason());
  }

  const std::vector<FailedOperation>& failures() const { return failures_; }
  // The warning box's text: one line per failure (module2::SafeText), at
  // most ten, then how many more there are.
  std::string WarningText() const;

 private:
  std::string log_path_;
  std::unique_ptr<platform::RecordFile> log_;
  bool log_failed_ = false;
  std::string log_failure_;
  std::vector<FailedOperation> failures_;
};
