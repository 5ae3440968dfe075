// Outcome of one basic platform operation. Adapters never throw: they hand
// back a Status, whose text is the platform's own reason for a failure.
#pragma once

#include <string>
#include <utility>

namespace platform {

class Status {
 public:
  static Status Ok() { return Status(); }
  static Status Fail(std::string reason) {
    Status s;
    s.failed_ = true;
    s.reason_ = reason.empty() ? std::string("errore sconosciuto") : std::move(reason);
    return s;
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& reason() const { return reason_; }

 private:
  bool failed_ = false;
  std::string reason_;
};

}  // namespace platform
