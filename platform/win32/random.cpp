#include "platform/win32/random.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <vector>

namespace platform::win32 {

std::wstring RandomHex(int digits) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::vector<unsigned char> bytes(static_cast<std::size_t>((digits + 1) / 2));
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    // Never expected; fall back to the clock and the process so that names
    // still differ between calls.
    static ULONGLONG counter = 0;
    ULONGLONG mix = GetTickCount64() ^ (static_cast<ULONGLONG>(GetCurrentProcessId()) << 32) ^
                    (++counter * 0x9E3779B97F4A7C15ull);
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(mix);
      mix = (mix >> 8) | (mix << 56);
    }
  }
  std::wstring text;
  for (int i = 0; i < digits; ++i) {
    const unsigned char b = bytes[static_cast<std::size_t>(i / 2)];
    text += kHex[i % 2 == 0 ? b >> 4 : b & 15];
  }
  return text;
}

}  // namespace platform::win32
