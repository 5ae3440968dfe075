/* Prints the ProductVersion of the first translation of each file named on
   the command line, one line each (empty when there is none), in UTF-8, as
   the platform's version library gives it. Built for the cross-check of the
   portable reader under Wine. */
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static void PutLine(const wchar_t* text, int units) {
  static char buffer[4096];
  int n = units > 0
              ? WideCharToMultiByte(CP_UTF8, 0, text, units, buffer, sizeof buffer - 1, NULL, NULL)
              : 0;
  DWORD written;
  buffer[n++] = '\n';
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, (DWORD)n, &written, NULL);
}

static void ProductVersion(const wchar_t* path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  void* info = size > 0 ? calloc(1, size) : NULL;
  BYTE* translation;
  wchar_t* value;
  UINT length;
  if (!info || !GetFileVersionInfoW(path, 0, size, info) ||
      !VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void**)&translation, &length)) {
    PutLine(L"", 0);
  } else {
    BYTE first[4] = {0, 0, 0, 0};
    memcpy(first, translation, length < 4 ? length : 4);
    wchar_t key[64];
    _snwprintf(key, 64, L"\\StringFileInfo\\%04X%04X\\ProductVersion", first[0] | first[1] << 8,
               first[2] | first[3] << 8);
    if (!VerQueryValueW(info, key, (void**)&value, &length)) {
      PutLine(L"", 0);
    } else {
      const size_t units = wcslen(value);
      PutLine(value, units < 254 ? (int)units : 254); /* the updater keeps 254 */
    }
  }
  free(info);
}

int wmain(int argc, wchar_t** argv) {
  for (int n = 1; n < argc; ++n) ProductVersion(argv[n]);
  return 0;
}
