/*
 * Runs a table of single lines through ParseShortcutLine and compares the kind and the argument it
 * gives back for each. Spaces around both fields are trimmed and the leading letter counts in
 * either case.
 */
#include <gtest/gtest.h>

#include <string>

#include "formats/shortcut_list/shortcut_line.h"

TEST(ShortcutLine, KindsAndArguments) {
  struct Case {
    std::string line;
    ShortcutLine::Kind kind;
    std::string argument;
  };
  // An unknown line still hands back its argument, "foo" for "X,foo", while skipped and malformed
  // ones give an empty string. "DeskTop" is recognised in any case but keeps its spelling.
  const Case cases[] = {
      {"", ShortcutLine::kSkipped, ""},
      {"   ", ShortcutLine::kSkipped, ""},
      {"# C,Nuvra", ShortcutLine::kSkipped, ""},
      {"C,Nuvra", ShortcutLine::kFolder, "Nuvra"},
      {" c , Nuvra Prezzi ", ShortcutLine::kFolder, "Nuvra Prezzi"},
      {"L,bin\\Nuvra.exe", ShortcutLine::kLink, "bin\\Nuvra.exe"},
      {"S,desktop", ShortcutLine::kDesktop, "desktop"},
      {"s , DeskTop ", ShortcutLine::kDesktop, "DeskTop"},
      {"S,start", ShortcutLine::kUnknown, "start"},
      {"X,foo", ShortcutLine::kUnknown, "foo"},
      {"  # C,Nuvra", ShortcutLine::kUnknown, "Nuvra"},  // a comment starts in column 1
      {"Nuvra", ShortcutLine::kMalformed, ""},
      {"C,a,b", ShortcutLine::kMalformed, ""},
      {"C,Nuvra\nL,Nuvra.exe", ShortcutLine::kMalformed, ""},  // a lone LF ends no line
  };
  for (const Case& c : cases) {
    const ShortcutLine parsed = ParseShortcutLine(c.line);
    EXPECT_EQ(parsed.kind, c.kind) << c.line;
    EXPECT_EQ(parsed.argument, c.argument) << c.line;
  }
}
