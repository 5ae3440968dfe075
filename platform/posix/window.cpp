// Window toolkit on a POSIX host: no window system. The window's label and
// the information boxes are written to standard output, the warning and
// error boxes to standard error; nothing waits for input. Progress is one
// line on standard error that rewrites itself, shown only when standard
// error is a terminal: the label, the phase the bar follows, the bar.
#include "platform/window.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace platform {
namespace {

int g_exit_code = 0;
bool g_unloaded = false;

// The progress line: shown for a visible window on a terminal.
std::mutex g_progress_mutex;
bool g_progress_shown = false;
std::string g_progress_label;
std::string g_progress_phase;
std::string g_progress_bar;   // the bar as last drawn
std::string g_progress_text;  // what the line shows now; empty when none
constexpr int kBarWidth = 30;

// Ends the progress line, so that other output starts on a line of its own.
void EndProgressLine() {
  std::lock_guard<std::mutex> lock(g_progress_mutex);
  if (g_progress_text.empty()) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  g_progress_text.clear();
}

// Draws the line again; the caller holds g_progress_mutex. A line shorter
// than the one it replaces first blanks the rest of that one.
void RedrawProgress() {
  if (!g_progress_shown || g_progress_bar.empty()) return;
  std::string text = g_progress_label;
  if (!g_progress_phase.empty()) text += " " + g_progress_phase;
  text += " " + g_progress_bar;
  if (text == g_progress_text) return;
  if (text.size() < g_progress_text.size()) {
    std::fprintf(stderr, "\r%s%s", text.c_str(),
                 std::string(g_progress_text.size() - text.size(), ' ').c_str());
  }
  std::fprintf(stderr, "\r%s", text.c_str());
  std::fflush(stderr);
  g_progress_text = text;
}

void DrawProgress(const std::string& bar) {
  std::lock_guard<std::mutex> lock(g_progress_mutex);
  g_progress_bar = bar;
  RedrawProgress();
}

// Waking HandleWindowEventsUntil.
std::mutex g_wake_mutex;
std::condition_variable g_wake;

const char* IconName(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation:
      return "information";
    case MessageIcon::kWarning:
      return "warning";
    case MessageIcon::kCritical:
      return "critical";
  }
  return "";
}

// Each line of the text is shown behind "| "; "\r\n" and "\r" end lines.
void PrintText(std::FILE* out, const std::string& text) {
  std::string line;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size() || text[i] == '\r' || text[i] == '\n';
    if (!end) {
      line += text[i];
      continue;
    }
    std::fprintf(out, "| %s\n", line.c_str());
    line.clear();
    if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
  }
}

}  // namespace

int RunWindow(WindowEvents& events, const WindowOptions& options) {
  g_unloaded = false;
  g_exit_code = 0;
  {
    std::lock_guard<std::mutex> lock(g_progress_mutex);
    g_progress_shown = options.visible && isatty(STDERR_FILENO) == 1;
    g_progress_label = options.label;
    g_progress_phase.clear();
    g_progress_bar.clear();
    g_progress_text.clear();
  }
  events.OnLoad();
  if (options.visible) {
    std::printf("[window] %s\n", options.label.c_str());
    std::fflush(stdout);
  }
  events.OnActivate();
  EndProgressLine();
  std::fflush(stdout);
  return g_exit_code;
}

void YieldToWindow() { std::fflush(stdout); }

void ShowMessage(const std::string& text, MessageIcon icon, const std::string& title) {
  EndProgressLine();
  // What went wrong goes where a script keeps errors apart from the rest;
  // what came before it is out first, so that the two keep their order.
  std::FILE* out = icon == MessageIcon::kInformation ? stdout : stderr;
  std::fflush(stdout);
  std::fprintf(out, "[message] title=\"%s\" icon=%s\n", title.c_str(), IconName(icon));
  PrintText(out, text);
  std::fflush(out);
}

void UnloadWindow(int exit_code) {
  g_unloaded = true;
  g_exit_code = exit_code;
}

void EndProgram(int exit_code) {
  EndProgressLine();
  std::fflush(stdout);
  std::exit(exit_code);
}

}  // namespace platform

namespace platform {

void ShowProgress(std::uint64_t done, std::uint64_t total) {
  const long double fraction =
      total == 0 ? 0.0L : std::min<long double>(1.0L, static_cast<long double>(done) / total);
  const int filled = static_cast<int>(fraction * kBarWidth);
  const int percent = static_cast<int>(fraction * 100);
  char number[8];
  std::snprintf(number, sizeof number, "%3d%%", percent);
  // Appended piece by piece: GCC 12 warns (-Wrestrict) about the standard
  // library's own copy when a literal is prepended to a temporary string.
  std::string bar(1, '[');
  bar.append(filled, '#').append(kBarWidth - filled, '.').append("] ").append(number);
  DrawProgress(bar);
}

void ShowProgressPhase(const std::string& phase) {
  std::lock_guard<std::mutex> lock(g_progress_mutex);
  g_progress_phase = phase;
  g_progress_bar.clear();  // the bar starts again with the next step
}

void ShowProgressMarquee() {
  std::string bar(1, '[');
  bar.append(kBarWidth / 2 - 2, '.').append("<==>");
  bar.append(kBarWidth - kBarWidth / 2 - 2, '.').append("]  ...");
  DrawProgress(bar);
}

void HandleWindowEventsUntil(const std::function<bool()>& finished) {
  std::unique_lock<std::mutex> lock(g_wake_mutex);
  g_wake.wait(lock, finished);
}

void WakeWindow() {
  std::lock_guard<std::mutex> lock(g_wake_mutex);
  g_wake.notify_all();
}

}  // namespace platform
