// Text files as the platform writes and reads them.
#pragma once

#include <string>

namespace platform {

// How the platform's text files end a line.
#ifdef _WIN32
inline constexpr char kLineEnd[] = "\r\n";
#else
inline constexpr char kLineEnd[] = "\n";
#endif

// Converts one line read from a text file in the system's ANSI code page to
// UTF-8. Where the host has no ANSI code page (POSIX), Windows-1252 stands
// for it, so that a list saved on Windows reads the same.
std::string AnsiToUtf8(const std::string& text);

}  // namespace platform
