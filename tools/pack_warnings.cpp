// Warnings, counted for --strict.
#include "tools/pack_warnings.h"

#include <cstdio>
#include <string>

namespace {
// Keeps one count of warnings for the whole process, raised by Warn and read by StopsOnWarnings,
// and makes text fit for one line of output. A command has to give its warnings before it asks
// StopsOnWarnings, since a later one no longer stops it.
int warnings = 0;
}  // namespace

void Warn(const std::string& text) {
  ++warnings;
  std::fflush(stdout);
  std::fprintf(stderr, "warning: %s\n", text.c_str());
}

int WarningCount() { return warnings; }

bool StopsOnWarnings(bool strict, const std::string& command, const std::string& what) {
  if (!strict || warnings == 0) return false;
  std::fprintf(stderr,
               "nuvra_pack %s: --strict: %d warning(s), so %s; fix what they name, or run "
               "without --strict\n",
               command.c_str(), warnings, what.c_str());
  return true;
}

void TellUnknownOption(const std::string& command, const std::string& option) {
  std::fprintf(stderr,
               "nuvra_pack %s: unknown option \"%s\"; nuvra_pack %s --help lists the options\n",
               command.c_str(), option.c_str(), command.c_str());
}

std::string Quoted(const std::string& text) {
  // Built by appending: GCC 12 misreads a literal put in front of a temporary
  // string as an overlapping copy (-Wrestrict).
  std::string quoted(1, '"');
  quoted.append(Shown(text)).push_back('"');
  return quoted;
}

std::string Shown(const std::string& text) {
  std::string shown;
  // Unsigned, because with a signed char the bytes of UTF-8 letters would be negative and pass the
  // test for c < 0x20; as it is they are copied unchanged.
  for (const unsigned char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      // Four characters and the ending null: byte 0x1B becomes "\x1B".
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}
