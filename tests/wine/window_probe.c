/* Prints the visible top-level windows of the desktop and their child
   controls, one line each, in UTF-8, for the tests under Wine:

     window hwnd=H pid=P class=C title=T style=S exstyle=E rect=L,T,R,B client=W,H
     child hwnd=H id=I class=C text=T style=S rect=L,T,R,B
     screen W,H

   Rectangles are in screen coordinates. Carriage returns and line feeds in
   texts are written as <CR> and <LF>.

   "inspect move HWND X Y" moves a top-level window (hexadecimal handle, as
   printed) so that it uncovers the windows beneath it for a screenshot. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static void Put(const char* text) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)strlen(text), &written, NULL);
}

static void PutText(const wchar_t* text) {
  char utf8[8192];
  char escaped[16384];
  size_t n = 0;
  int i;
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL) == 0) utf8[0] = 0;
  for (i = 0; utf8[i] != 0 && n + 5 < sizeof escaped; ++i) {
    if (utf8[i] == '\r') {
      memcpy(escaped + n, "<CR>", 4);
      n += 4;
    } else if (utf8[i] == '\n') {
      memcpy(escaped + n, "<LF>", 4);
      n += 4;
    } else {
      escaped[n++] = utf8[i];
    }
  }
  escaped[n] = 0;
  Put(escaped);
}

static void PutField(const char* name, const wchar_t* value) {
  Put(" ");
  Put(name);
  Put("=");
  PutText(value);
}

static BOOL CALLBACK Child(HWND hwnd, LPARAM top) {
  wchar_t class_name[256], text[4096];
  char line[256];
  RECT r;
  if (GetParent(hwnd) != (HWND)top) return TRUE;
  GetClassNameW(hwnd, class_name, 256);
  text[0] = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXT, 4096, (LPARAM)text, SMTO_ABORTIFHUNG, 2000, NULL);
  GetWindowRect(hwnd, &r);
  snprintf(line, sizeof line, "child hwnd=%p id=%d", (void*)hwnd, GetDlgCtrlID(hwnd));
  Put(line);
  PutField("class", class_name);
  PutField("text", text);
  snprintf(line, sizeof line, " style=%08lx rect=%ld,%ld,%ld,%ld\n",
           (unsigned long)GetWindowLongW(hwnd, GWL_STYLE), r.left, r.top, r.right, r.bottom);
  Put(line);
  return TRUE;
}

static BOOL CALLBACK Top(HWND hwnd, LPARAM unused) {
  wchar_t class_name[256], title[1024];
  char line[256];
  RECT r, c;
  DWORD pid = 0;
  (void)unused;
  if (!IsWindowVisible(hwnd)) return TRUE;
  GetWindowThreadProcessId(hwnd, &pid);
  GetClassNameW(hwnd, class_name, 256);
  title[0] = 0;
  InternalGetWindowText(hwnd, title, 1024);
  GetWindowRect(hwnd, &r);
  GetClientRect(hwnd, &c);
  snprintf(line, sizeof line, "window hwnd=%p pid=%lu", (void*)hwnd, (unsigned long)pid);
  Put(line);
  PutField("class", class_name);
  PutField("title", title);
  snprintf(line, sizeof line, " style=%08lx exstyle=%08lx rect=%ld,%ld,%ld,%ld client=%ld,%ld\n",
           (unsigned long)GetWindowLongW(hwnd, GWL_STYLE),
           (unsigned long)GetWindowLongW(hwnd, GWL_EXSTYLE), r.left, r.top, r.right, r.bottom,
           c.right, c.bottom);
  Put(line);
  EnumChildWindows(hwnd, Child, (LPARAM)hwnd);
  return TRUE;
}

int main(int argc, char** argv) {
  char line[64];
  if (argc == 5 && strcmp(argv[1], "move") == 0) {
    HWND hwnd = (HWND)(INT_PTR)strtoull(argv[2], NULL, 16);
    return SetWindowPos(hwnd, NULL, atoi(argv[3]), atoi(argv[4]), 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)
               ? 0
               : 1;
  }
  EnumWindows(Top, 0);
  snprintf(line, sizeof line, "screen %d,%d\n", GetSystemMetrics(SM_CXSCREEN),
           GetSystemMetrics(SM_CYSCREEN));
  Put(line);
  return 0;
}
