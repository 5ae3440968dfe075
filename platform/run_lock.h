// One run at a time: a lock that a user's runs of the program share. The
// system drops it when the process ends, however it ends, so a run that is
// killed never leaves it behind.
#pragma once

#include <memory>
#include <string>

namespace platform {

class RunLock {
 public:
  enum class State {
    kHeld,           // this run holds the lock
    kHeldElsewhere,  // another run of this user holds it
    kUnavailable,    // the lock could not be made; see reason()
  };

  // Tries to take the lock without waiting. On Windows it is a named mutex in
  // the session's local namespace; on POSIX an advisory lock (flock) on a
  // file in $XDG_RUNTIME_DIR, or in the temporary folder when there is none.
  static RunLock TryAcquire();

  RunLock(RunLock&&) noexcept;
  RunLock& operator=(RunLock&&) noexcept;
  ~RunLock();  // releases a held lock

  State state() const { return state_; }
  bool held() const { return state_ == State::kHeld; }
  const std::string& reason() const { return reason_; }

 private:
  struct Handle;
  RunLock(State state, std::unique_ptr<Handle> handle, std::string reason);

  State state_ = State::kUnavailable;
  std::unique_ptr<Handle> handle_;
  std::string reason_;
};

}  // namespace platform
