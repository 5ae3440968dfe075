// Prints, for every letter of the Windows code pages 1250 to 1254, the code
// page, the byte, the character and its lower and upper case as the Windows
// program maps them (platform/win32/case_mapping.cpp), one line each in
// hexadecimal: "1252 C9 00C9 00E9 00C9". Run under Wine for the comparison
// with the Linux mapping.
#include <windows.h>

#include <cstdio>

#include "platform/case_mapping.h"

int main() {
  for (UINT code_page = 1250; code_page <= 1254; ++code_page) {
    for (int byte = 1; byte < 256; ++byte) {
      const char in = static_cast<char>(byte);
      WCHAR out[2];
      if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, &in, 1, out, 2) != 1) continue;
      if (!IsCharAlphaW(out[0])) continue;
      std::printf("%u %02X %04X %04X %04X\n", code_page, byte, static_cast<unsigned>(out[0]),
                  static_cast<unsigned>(platform::LowerChar(out[0])),
                  static_cast<unsigned>(platform::UpperChar(out[0])));
    }
  }
  return 0;
}
