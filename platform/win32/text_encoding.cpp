// Text files on the Windows API.
#include "platform/text_encoding.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <string>

#include "platform/win32/text.h"

namespace platform {

using win32::Narrow;
using win32::Widen;

std::string AnsiToUtf8(const std::string& text) { return Narrow(Widen(text, CP_ACP)); }

}  // namespace platform
