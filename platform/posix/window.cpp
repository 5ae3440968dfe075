// Window toolkit on a POSIX host: no window system. The window's label and
// every message box are written to standard output; nothing waits for input.
#include "platform/window.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

int g_exit_code = 0;
bool g_unloaded = false;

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
void PrintText(const std::string& text) {
  std::string line;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size() || text[i] == '\r' || text[i] == '\n';
    if (!end) {
      line += text[i];
      continue;
    }
    std::printf("| %s\n", line.c_str());
    line.clear();
    if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
  }
}

}  // namespace

int RunWindow(WindowEvents& events, const WindowOptions& options) {
  g_unloaded = false;
  g_exit_code = 0;
  events.OnLoad();
  if (options.visible) {
    std::printf("[window] %s\n", options.label.c_str());
    std::fflush(stdout);
  }
  events.OnActivate();
  std::fflush(stdout);
  return g_exit_code;
}

void YieldToWindow() { std::fflush(stdout); }

void ShowMessage(const std::string& text, MessageIcon icon, const std::string& title) {
  std::printf("[message] title=\"%s\" icon=%s\n", title.c_str(), IconName(icon));
  PrintText(text);
  std::fflush(stdout);
}

void UnloadWindow(int exit_code) {
  g_unloaded = true;
  g_exit_code = exit_code;
}

void EndProgram(int exit_code) {
  std::fflush(stdout);
  std::exit(exit_code);
}

}  // namespace platform
