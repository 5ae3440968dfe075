// Window toolkit: the program's one small window and modal message boxes.
#pragma once

#include <cstdint>
#include <functional>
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

// Progress of the run, shown along the bottom edge of the window (nothing
// when the window is not shown). Any thread may call these; the window's own
// thread draws.
// `done` of `total` (bytes, lines...); a new total starts the bar again.
void ShowProgress(std::uint64_t done, std::uint64_t total);
// Names what the bar follows from now on, a short phrase in the user's
// language ("estrazione del pacchetto"); the bar starts again from empty.
void ShowProgressPhase(const std::string& phase);
// Busy for a time nobody can measure: the bar runs as a marquee.
void ShowProgressMarquee();
// Handles the window's events until `finished` gives true, asking it again
// whenever WakeWindow is called; for the window's thread while work goes on
// on another.
void HandleWindowEventsUntil(const std::function<bool()>& finished);
// Makes HandleWindowEventsUntil ask again; any thread may call it.
void WakeWindow();

}  // namespace platform
