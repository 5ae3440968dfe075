// The archive extractor on mutated archives, with a fixed password, writing
// only into a scratch folder that is emptied after every input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "extraction/archive.h"
#include "platform/filesystem.h"
#include "platform/posix/paths.h"
#include "tests/fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string root = fuzz::ScratchRoot();
  const std::string archive = root + "/Nuvra_upd_000012.nvup";
  fuzz::WriteHostFile(archive, data, size);
  const std::string out = platform::posix::ToWindowsPath(root + "/out");
  extraction::ArchiveExtractor extractor;
  extractor.OptionFlag(true);
  extractor.SetPassword("Qrvzt3");
  extractor.Extract(platform::posix::ToWindowsPath(archive), "*", out, "-o");
  // Nothing may land beside the scratch folder: only "out" is written.
  if (platform::FileExists(platform::posix::ToWindowsPath(root + "/evil.txt"))) __builtin_trap();
  if (platform::FolderExists(out) && !platform::RemoveFolderTree(out)) __builtin_trap();
  return 0;
}
