// The shortcut list as the run reads it: lines, commands and the shortcut
// file each link line would produce.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text_lines.h"
#include "formats/lnk/lnk_writer.h"
#include "formats/shortcut_list/shortcut_line.h"
#include "tests/fuzz/scratch.h"

// Writes the input to a scratch file, reads it back line by line and builds a link in memory for
// each link line, trapping if the file won't open.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string list = fuzz::ScratchRoot() + "/shortcut_list.txt";
  fuzz::WriteHostFile(list, data, size);
  TextLines lines;
  if (!lines.Open(list)) __builtin_trap();
  std::string line, folder = "C:\\nuvra";
  while (lines.ReadLine(&line)) {
    const ShortcutLine parsed = ParseShortcutLine(line);
    // Replaces the folder rather than nesting: "a" then "b" gives C:\nuvra\b, kept for later
    // links.
    if (parsed.kind == ShortcutLine::kFolder) folder = "C:\\nuvra\\" + parsed.argument;
    if (parsed.kind != ShortcutLine::kLink) continue;
    formats::LnkFields fields;
    fields.target_path = "C:\\nuvra\\" + parsed.argument;
    fields.working_directory = folder;
    fields.icon_path = fields.target_path;
    std::string bytes;
    // A failed build is accepted; success with 75 bytes traps.
    if (formats::BuildLnkFile(fields, &bytes) && bytes.size() < 76) __builtin_trap();
  }
  return 0;
}
