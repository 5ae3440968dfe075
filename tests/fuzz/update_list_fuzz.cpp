// The update list as the run reads it: the file cut into lines, each line
// classified and split, its destination, version and nested-archive name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/module2.h"
#include "common/text_lines.h"
#include "formats/update_list/update_list_line.h"
#include "tests/fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string list = fuzz::ScratchRoot() + "/nuvraagglist.txt";
  fuzz::WriteHostFile(list, data, size);
  TextLines lines;
  if (!lines.Open(list)) __builtin_trap();
  std::string line;
  std::size_t total = 0;
  while (lines.ReadLine(&line)) {
    total += line.size();
    // Lines are pieces of the file, read as UTF-8 or converted from the ANSI
    // code page, where one byte becomes at most three.
    if (total > 3 * size) __builtin_trap();
    UpdateListEntry entry;
    if (ClassifyUpdateLine(line, &entry) != UpdateLineClass::kEntry) continue;
    if (entry.fields.empty()) __builtin_trap();
    entry.kind();
    if (const auto version = entry.version()) module2::ParseVersion(*version);
    if (entry.fields.size() > 2) {
      ResolveDestination(entry.fields[2], "C:\\nuvra", "C:\\prog", "C:\\tmp\\radX.tmp");
    }
    ParseNestedArchiveName(entry.name());
  }
  return 0;
}
