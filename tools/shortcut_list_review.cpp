// The shortcut list review: the lines the updater would skip.
#include "tools/shortcut_list_review.h"

#include <cstdio>
#include <string>

#include "common/product_files.h"
#include "common/text_lines.h"
#include "formats/shortcut_list/shortcut_line.h"
#include "platform/filesystem.h"
#include "tools/pack_warnings.h"

namespace {

// Why the updater skips the line `line`, read as `parsed` after `folder_seen`
// (whether a folder line came before it), or empty text when it carries it out.
std::string SkipReason(const std::string& line, const ShortcutLine& parsed, bool folder_seen) {
  const std::string shown = "\"" + Shown(line) + "\"";
  switch (parsed.kind) {
    // Neither kind yields a warning. A folder line still matters to the lines after it:
    // ReviewShortcutList notes it in folder_seen.
    case ShortcutLine::kSkipped:
    case ShortcutLine::kFolder:
      return std::string();
    case ShortcutLine::kMalformed:
      return shown +
             " does not have exactly one comma; the updater skips it (write C,folder or L,file "
             "or S,desktop)";
    case ShortcutLine::kUnknown:
      return shown +
             " is no command the updater knows; it skips it (write C,folder or L,file or "
             "S,desktop)";
    case ShortcutLine::kLink:
    case ShortcutLine::kDesktop:
      // One earlier folder line is enough for all shortcuts below it: in a list of L,a then C,b
      // then L,c, only the first line is warned about.
      if (folder_seen) return std::string();
      return shown +
             " comes before any C,folder line; the updater has no folder to put the shortcut in "
             "and skips it (put a C,folder line first)";
  }
  // The switch has no default label, so a compiler that checks switches can point out a kind added
  // later. A value matching no case gives empty text, so no warning.
  return std::string();
}

}  // namespace

int ReviewShortcutList(const std::string& folder) {
  // Looked for as the updater looks for it (names ignore case).
  const std::string host = folder + "/" + product::kShortcutListName;
  // A folder without a list gives 0, the same result as a list with no warnings.
  if (!platform::FileExists(host)) return 0;
  const std::string list = platform::NativePath(host);
  // WarningCount is a running total that other reviews may already have raised, so the result is a
  // difference: 3 before and 5 after makes 2.
  const int before = WarningCount();
  std::string bytes, unread;
  TextLines lines;
  // The file is read twice: as raw bytes for the check of line ends below, and through TextLines
  // for the lines themselves.
  if (!ReadSmallFile(list, std::string().max_size(), &bytes, &unread) || !lines.Open(list)) {
    std::fprintf(stderr, "nuvra_pack: %s: cannot be read; make it a readable text file\n",
                 list.c_str());
    return -1;
  }
  // This warns once for the whole file, and only when it holds no CR at all. A single CR anywhere
  // leaves mixed line ends to the check in the loop.
  if (bytes.find('\n') != std::string::npos && bytes.find('\r') == std::string::npos) {
    Warn(std::string(product::kShortcutListName) +
         ": every line ends in LF without CR; the updater ends lines only at CR or CR LF, so it "
         "reads the WHOLE LIST AS ONE SINGLE LINE; save it with Windows line ends (CR LF)");
  }
  std::string line;
  int number = 0;
  bool folder_seen = false;
  while (lines.ReadLine(&line)) {
    ++number;
    const ShortcutLine parsed = ParseShortcutLine(line);
    const std::string prefix =
        std::string(product::kShortcutListName) + ": line " + std::to_string(number) + ": ";
    if (line.find('\n') != std::string::npos) {
      Warn(prefix +
           "holds a line feed without a carriage return; the updater reads what follows it as "
           "part of this same line");
    }
    const std::string reason = SkipReason(line, parsed, folder_seen);
    if (!reason.empty()) Warn(prefix + reason);
    // Only a line parsed as a folder sets this, so a malformed C line does not count and the
    // shortcuts after it are warned about too.
    if (parsed.kind == ShortcutLine::kFolder) folder_seen = true;
  }
  // ReadLine returns false both at the end and on a failed read; status() tells them apart, so a
  // partly read list gives -1 and not a count.
  if (!lines.status()) {
    std::fprintf(stderr, "nuvra_pack: %s: cannot be read; make it a readable text file\n",
                 list.c_str());
    return -1;
  }
  const int warnings = WarningCount() - before;
  std::printf("%s: %d line(s), %d warning(s)\n", product::kShortcutListName, number, warnings);
  return warnings;
}
