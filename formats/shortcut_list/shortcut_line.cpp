/*
 * Sorts one line of the shortcut list into a kind and a trimmed argument, keeping no state between
 * calls.
 */
#include "formats/shortcut_list/shortcut_line.h"

#include <string>

#include "common/module2.h"

ShortcutLine ParseShortcutLine(const std::string& line) {
  ShortcutLine parsed;
  if (module2::IsBlank(line) || line[0] == '#') return parsed;
  const auto comma = line.find(',');
  // A second comma makes the line malformed, so no argument can hold one.
  if (comma == std::string::npos || line.find(',', comma + 1) != std::string::npos) {
    parsed.kind = ShortcutLine::kMalformed;
    return parsed;
  }
  const std::string command = module2::UpperCase(module2::Trim(line.substr(0, comma)));
  // Set before the command is looked at, so kUnknown lines carry their argument too.
  parsed.argument = module2::Trim(line.substr(comma + 1));
  if (command == "C") {
    parsed.kind = ShortcutLine::kFolder;
  } else if (command == "L") {
    parsed.kind = ShortcutLine::kLink;
  } else if (command == "S" && module2::LowerCase(parsed.argument) == "desktop") {
    parsed.kind = ShortcutLine::kDesktop;
  } else {
    parsed.kind = ShortcutLine::kUnknown;
  }
  return parsed;
}
