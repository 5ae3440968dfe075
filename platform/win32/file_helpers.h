// What the Windows file-system adapter's files share.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <cstddef>
#include <string>

#include "platform/durable_writes.h"
#include "platform/status.h"
#include "platform/win32/text.h"

namespace platform::win32 {

// The system's reason for the last failure.
inline Status Fail() { return Status::Fail(LastErrorText()); }

inline bool IsHex(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
}

// "<prefix>", `digits` hexadecimal digits, ".tmp".
inline bool HasRandomForm(const std::string& name, const char* prefix, std::size_t digits) {
  const std::size_t prefix_size = std::char_traits<char>::length(prefix);
  if (name.size() != prefix_size + digits + 4 || name.compare(0, prefix_size, prefix) != 0 ||
      name.compare(prefix_size + digits, 4, ".tmp") != 0) {
    return false;
  }
  for (std::size_t i = prefix_size; i < prefix_size + digits; ++i) {
    if (!IsHex(static_cast<wchar_t>(static_cast<unsigned char>(name[i])))) return false;
  }
  return true;
}

// Whether the open file `file`, read from its start through this handle,
// holds exactly `expected`: its size first, then its SHA-256.
bool HoldsExpected(HANDLE file, const ExpectedContent& expected);

// Whether an open handle keeps `path` from being replaced: opening it for
// deletion, sharing everything, meets a sharing violation.
bool HeldAgainstReplacing(const std::string& path);

}  // namespace platform::win32
