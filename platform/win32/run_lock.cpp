// The run lock on Windows: a named mutex in the session's local namespace.
#include "platform/run_lock.h"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/win32/text.h"

namespace platform {

struct RunLock::Handle {
  explicit Handle(HANDLE mutex_handle) : mutex(mutex_handle) {}
  ~Handle() {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  HANDLE mutex;
};

RunLock::RunLock(State state, std::unique_ptr<Handle> handle, std::string reason)
    : state_(state), handle_(std::move(handle)), reason_(std::move(reason)) {}
RunLock::RunLock(RunLock&&) noexcept = default;
RunLock& RunLock::operator=(RunLock&&) noexcept = default;
RunLock::~RunLock() = default;

RunLock RunLock::TryAcquire() {
  // Default security: the handle is not inherited by the programs the run
  // starts, so a nested setup.exe never keeps the lock.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\SetupNuvraZip.Run");
  if (mutex == nullptr) return RunLock(State::kUnavailable, nullptr, win32::LastErrorText());
  // A mutex whose owner ended without releasing it is abandoned: it is
  // handed to the next waiter, which may go on.
  const DWORD wait = WaitForSingleObject(mutex, 0);
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
    return RunLock(State::kHeld, std::make_unique<Handle>(mutex), "");
  }
  const std::string reason = wait == WAIT_TIMEOUT ? std::string() : win32::LastErrorText();
  CloseHandle(mutex);
  return RunLock(wait == WAIT_TIMEOUT ? State::kHeldElsewhere : State::kUnavailable, nullptr,
                 reason);
}

}  // namespace platform
