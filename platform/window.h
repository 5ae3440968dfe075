// Window toolkit: the program's one small window and modal message boxes.
#pragma once

#include <string>

namespace platform {

enum class MessageIcon { kInformation, kWarning, kCritical };

// What the window reports to its owner.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  virtual void OnLoad() = 0;
  virtual void OnActivate() = 0;
  // The window could not be created (`reason` is the system's); neither Load
  // nor Activate follows, and RunWindow returns the exit code given here.
  virtual int OnWindowFailed(const std::string& reason) = 0;
};

struct WindowOptions {
  std::string label;  // the text shown centred in the window
  bool visible = true;
};

// Creates the window, raises Load, shows it and raises Activate when it is
// first shown; returns when the window is unloaded, with the exit code set by
// UnloadWindow. An invisible run (a silent one) needs no window: Load and
// Activate are raised all the same.
int RunWindow(WindowEvents& events, const WindowOptions& options);
// Handles every pending window event, then returns.
void YieldToWindow();
// Modal box with one OK button; returns when it is closed.
void ShowMessage(const std::string& text, MessageIcon icon, const std::string& title);
// Closes and destroys the window; RunWindow then returns `exit_code`.
void UnloadWindow(int exit_code);
// Ends the program at once.
[[noreturn]] void EndProgram(int exit_code);

}  // namespace platform
