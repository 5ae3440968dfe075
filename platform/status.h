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
  // A failure because another program holds the file open (a sharing or lock
  // violation, a mapped file): one that may pass if tried again later.
  static Status InUse(std::string reason) {
    Status s = Fail(std::move(reason));
    s.in_use_ = true;
    return s;
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& reason() const { return reason_; }
  bool in_use() const { return in_use_; }

 private:
  bool failed_ = false;
  bool in_use_ = false;
  std::string reason_;
};

}  // namespace platform
