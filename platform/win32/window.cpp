// The program's window (Form1) and its message boxes.
//
// Form1 has a fixed single border and no title bar, a client area of 312 x 65
// pixels at 96 DPI (scaled for the DPI in use), is centred on the screen and
// holds one centred label in Arial 18 pt bold. It raises Load before it is
// shown and Activate once, when it is first shown: a message posted to itself
// right after showing, so that a start from a script or a scheduled task,
// which gets no foreground, still runs.
#include "platform/window.h"

#include <windows.h>

#include <string>

#include "platform/win32/text.h"

namespace platform {
namespace {

constexpr wchar_t kClassName[] = L"NuvraSetupForm1";
constexpr UINT kFirstActivation = WM_APP + 1;
constexpr int kProgramIcon = 1;

// Layout at 96 DPI, in pixels.
constexpr int kClientWidth = 312;
constexpr int kClientHeight = 65;
constexpr RECT kLabel = {8, 16, 8 + 297, 16 + 33};
constexpr int kLabelPoints = 18;

struct WindowState {
  WindowEvents* events = nullptr;
  HWND window = nullptr;
  HWND label = nullptr;
  HFONT font = nullptr;
  bool visible = true;
  bool activated = false;
  bool unloaded = false;
  int exit_code = 0;
};
WindowState state;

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
      if (window == state.window) state.window = nullptr;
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
  PlaceWindow();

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

}  // namespace platform
