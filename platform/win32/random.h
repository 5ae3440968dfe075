// Random bytes from the system's generator.
#pragma once

#include <string>

namespace platform::win32 {

// `digits` random upper-case hexadecimal digits.
std::wstring RandomHex(int digits);

}  // namespace platform::win32
