// One line of the shortcut list ("shortcut_list.txt").
#pragma once

#include <string>

struct ShortcutLine {
  enum Kind {
    kSkipped,    // blank, or a comment ("#" first)
    kMalformed,  // not exactly one comma
    kFolder,     // "C,<folder under the data folder>"
    kLink,       // "L,<file under the data folder>"
    kDesktop,    // "S,desktop"
    kUnknown,    // any other command
  };
  Kind kind = kSkipped;
  std::string argument;  // the trimmed text after the comma
};

ShortcutLine ParseShortcutLine(const std::string& line);
