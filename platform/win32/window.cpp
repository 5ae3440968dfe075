// The program's window (Form1) and its message boxes.
//
// Form1 has a fixed single border and no title bar, a client area of 312 x 65
// pixels at 96 DPI (scaled for the DPI in use), is centred on the screen and
// holds one centred label in Arial 18 pt bold. It raises Load before it is
// shown and Activate once, when it is first shown: a message posted to itself
// right after showing, so that a start from a script or a scheduled task,
// which gets no foreground, still runs. A thin Common Controls progress bar
// runs along its bottom edge, below the label; other threads move it through
// messages posted to the window. The phase the bar follows is the bar's own
// window text, which the designed window has no room to draw.
#include "platform/window.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/win32/text.h"

namespace platform {
namespace {

constexpr wchar_t kClassName[] = L"NuvraSetupForm1";
constexpr UINT kFirstActivation = WM_APP + 1;
// wParam: the bar's position, or kMarquee.
constexpr UINT kProgress = WM_APP + 2;
constexpr WPARAM kMarquee = static_cast<WPARAM>(-1);
// The bar's phase changed: its text is in progress_phase.
constexpr UINT kPhase = WM_APP + 3;
constexpr int kProgressRange = 1000;
constexpr int kProgramIcon = 1;

// Layout at 96 DPI, in pixels.
constexpr int kClientWidth = 312;
constexpr int kClientHeight = 65;
constexpr RECT kLabel = {8, 16, 8 + 297, 16 + 33};
constexpr int kLabelPoints = 18;
constexpr int kProgressHeight = 6;  // along the bottom edge, the whole width

struct WindowState {
  WindowEvents* events = nullptr;
  HWND window = nullptr;
  HWND label = nullptr;
  HWND progress = nullptr;
  HFONT font = nullptr;
  bool visible = true;
  bool activated = false;
  bool unloaded = false;
  int exit_code = 0;
};
WindowState state;

// Read by other threads: where progress goes, the last position sent there
// (-1 for the marquee), and the thread that waits in HandleWindowEventsUntil.
std::atomic<HWND> progress_target{nullptr};
std::atomic<long long> posted_position{-2};
std::atomic<DWORD> waiting_thread{0};
std::mutex phase_mutex;
std::wstring progress_phase;

// Functions that only newer systems have, looked up at run time.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <typename Fn>
Fn User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

UINT DpiOf(HWND window) {
  static const auto get_dpi = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (get_dpi != nullptr) {
    const UINT dpi = get_dpi(window);
    if (dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

int Scale(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

// The outer size `window` needs, with its styles, for the designed client
// area at `dpi`.
SIZE OuterSize(HWND window, UINT dpi) {
  static const auto adjust = User32Function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  RECT rect = {0, 0, Scale(kClientWidth, dpi), Scale(kClientHeight, dpi)};
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  if (adjust == nullptr || !adjust(&rect, style, FALSE, ex_style, dpi)) {
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// Font and label placement for `dpi`.
void LayOutLabel(UINT dpi) {
  HFONT font =
      CreateFontW(-MulDiv(kLabelPoints, static_cast<int>(dpi), 72), 0, 0, 0, FW_BOLD, FALSE, FALSE,
                  FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                  DEFAULT_PITCH | FF_SWISS, L"Arial");
  SendMessageW(state.label, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  if (state.font != nullptr) DeleteObject(state.font);
  state.font = font;
  SetWindowPos(state.label, nullptr, Scale(kLabel.left, dpi), Scale(kLabel.top, dpi),
               Scale(kLabel.right - kLabel.left, dpi), Scale(kLabel.bottom - kLabel.top, dpi),
               SWP_NOZORDER | SWP_NOACTIVATE);
  if (state.progress != nullptr) {
    const int height = Scale(kProgressHeight, dpi);
    SetWindowPos(state.progress, nullptr, 0, Scale(kClientHeight, dpi) - height,
                 Scale(kClientWidth, dpi), height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// The progress bar of Common Controls 6 (the manifest asks for that version;
// comctl32.dll is loaded by name so that the manifest picks it).
HWND CreateProgressBar(HINSTANCE instance) {
  using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  HMODULE comctl32 = LoadLibraryW(L"comctl32.dll");
  if (comctl32 == nullptr) return nullptr;
  const auto init = reinterpret_cast<InitFn>(
      reinterpret_cast<void*>(GetProcAddress(comctl32, "InitCommonControlsEx")));
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  if (init == nullptr || !init(&controls)) return nullptr;
  HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 0, 0,
                             0, 0, state.window, nullptr, instance, nullptr);
  if (bar != nullptr) SendMessageW(bar, PBM_SETRANGE32, 0, kProgressRange);
  return bar;
}

void MoveProgressBar(WPARAM position) {
  HWND bar = state.progress;
  if (bar == nullptr) return;
  const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
  if (position == kMarquee) {
    SetWindowLongPtrW(bar, GWL_STYLE, style | PBS_MARQUEE);
    SendMessageW(bar, PBM_SETMARQUEE, TRUE, 30);
    return;
  }
  if (style & PBS_MARQUEE) {
    SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(bar, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
  }
  SendMessageW(bar, PBM_SETPOS, position, 0);
}

void PostProgress(long long position) {
  if (posted_position.exchange(position) == position) return;
  HWND target = progress_target.load();
  if (target != nullptr) {
    PostMessageW(target, kProgress, position < 0 ? kMarquee : static_cast<WPARAM>(position), 0);
  }
}

// Sizes the window for its DPI and centres it on its monitor.
void PlaceWindow() {
  const UINT dpi = DpiOf(state.window);
  const SIZE size = OuterSize(state.window, dpi);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (GetMonitorInfoW(MonitorFromWindow(state.window, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    area = monitor.rcMonitor;
  }
  const int x = area.left + (area.right - area.left - size.cx) / 2;
  const int y = area.top + (area.bottom - area.top - size.cy) / 2;
  SetWindowPos(state.window, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  LayOutLabel(dpi);
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kFirstActivation:
      if (!state.activated && !state.unloaded) {
        state.activated = true;
        state.events->OnActivate();
      }
      return 0;
    case kProgress:
      MoveProgressBar(wparam);
      return 0;
    case kPhase:
      if (state.progress != nullptr) {
        std::lock_guard<std::mutex> lock(phase_mutex);
        SetWindowTextW(state.progress, progress_phase.c_str());
      }
      return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      LayOutLabel(HIWORD(wparam));
      return 0;
    }
    case WM_CLOSE:
      // The window closes only when the run unloads it.
      return 0;
    case WM_DESTROY:
      if (window == state.window) {
        progress_target = nullptr;
        state.progress = nullptr;
        state.window = nullptr;
      }
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

bool RegisterFormClass(HINSTANCE instance) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProcedure;
  wc.hInstance = instance;
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                           LR_DEFAULTCOLOR));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Why the window could not be made, read right after the call that failed.
std::string WindowFailure() {
  const DWORD error = GetLastError();
  if (error == ERROR_SUCCESS) return "CreateWindowExW: finestra non creata";
  return win32::ErrorText(error);
}

void HandleMessage(MSG& msg) {
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

}  // namespace

int RunWindow(WindowEvents& events, const WindowOptions& options) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  state = WindowState();
  state.events = &events;
  state.visible = options.visible;

  if (!state.visible) {
    // Nothing is shown, so no window is made: a silent run does not depend
    // on one being available.
    events.OnLoad();
    if (!state.unloaded) {
      state.activated = true;
      events.OnActivate();
    }
    return state.exit_code;
  }

  if (!RegisterFormClass(instance)) return events.OnWindowFailed(WindowFailure());
  // A popup with a thin border: no caption, system menu or sizing frame.
  state.window =
      CreateWindowExW(WS_EX_APPWINDOW, kClassName, L"", WS_POPUP | WS_BORDER | WS_CLIPCHILDREN, 0,
                      0, kClientWidth, kClientHeight, nullptr, nullptr, instance, nullptr);
  if (state.window == nullptr) return events.OnWindowFailed(WindowFailure());
  state.label = CreateWindowExW(0, L"STATIC", win32::Widen(options.label).c_str(),
                                WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX, 0, 0, 0, 0,
                                state.window, nullptr, instance, nullptr);
  // A run that shows nothing has no bar.
  if (options.visible) state.progress = CreateProgressBar(instance);
  PlaceWindow();
  posted_position = -2;
  progress_target = state.window;

  events.OnLoad();
  if (state.visible && !state.unloaded) {
    ShowWindow(state.window, SW_SHOWNORMAL);
    UpdateWindow(state.window);
    SetForegroundWindow(state.window);
  }
  if (!state.unloaded) PostMessageW(state.window, kFirstActivation, 0, 0);

  MSG msg;
  while (!state.unloaded) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    HandleMessage(msg);
  }
  if (state.window != nullptr) DestroyWindow(state.window);
  if (state.font != nullptr) DeleteObject(state.font);
  state.font = nullptr;
  return state.exit_code;
}

void YieldToWindow() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Leave it for the loop that owns it.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    HandleMessage(msg);
  }
}

void ShowMessage(const std::string& text, MessageIcon icon, const std::string& title) {
  UINT type = MB_OK | MB_SETFOREGROUND;
  switch (icon) {
    case MessageIcon::kInformation:
      type |= MB_ICONINFORMATION;
      break;
    case MessageIcon::kWarning:
      type |= MB_ICONWARNING;
      break;
    case MessageIcon::kCritical:
      type |= MB_ICONERROR;
      break;
  }
  HWND owner = state.window != nullptr && state.visible ? state.window : nullptr;
  if (owner == nullptr) type |= MB_TASKMODAL;
  // An empty title is shown as such (a null one would read "Error").
  MessageBoxW(owner, win32::Widen(text).c_str(), win32::Widen(title).c_str(), type);
}

void UnloadWindow(int exit_code) {
  state.exit_code = exit_code;
  state.unloaded = true;
  if (state.window != nullptr) DestroyWindow(state.window);
}

void EndProgram(int exit_code) { ExitProcess(static_cast<UINT>(exit_code)); }

void ShowProgress(std::uint64_t done, std::uint64_t total) {
  const long double fraction =
      total == 0 ? 0.0L : std::min<long double>(1.0L, static_cast<long double>(done) / total);
  PostProgress(static_cast<long long>(fraction * kProgressRange));
}

void ShowProgressMarquee() { PostProgress(-1); }

void ShowProgressPhase(const std::string& phase) {
  {
    std::lock_guard<std::mutex> lock(phase_mutex);
    progress_phase = win32::Widen(phase);
  }
  HWND target = progress_target.load();
  if (target != nullptr) PostMessageW(target, kPhase, 0, 0);
  PostProgress(0);
}

void HandleWindowEventsUntil(const std::function<bool()>& finished) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread has a message queue
  waiting_thread = GetCurrentThreadId();
  bool quit = false;
  WPARAM quit_code = 0;
  while (!finished()) {
    MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Kept for the loop that owns it.
        quit = true;
        quit_code = msg.wParam;
        continue;
      }
      HandleMessage(msg);
    }
  }
  waiting_thread = 0;
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
}

void WakeWindow() {
  const DWORD thread = waiting_thread.load();
  if (thread != 0) PostThreadMessageW(thread, WM_NULL, 0, 0);
}

}  // namespace platform
