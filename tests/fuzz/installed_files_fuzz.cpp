// The record of installed files on an arbitrary record file: read from the
// user's state folder piece by piece, it says what the same text read whole
// says, and what it keeps reads back as itself.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "run/installed_files.h"
#include "tests/fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = [] {
    const std::string state = fuzz::ScratchRoot() + "/state";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    const std::string own = state + "/" + kInstalledFilesApplication;
    if (mkdir(state.c_str(), 0700) != 0 || mkdir(own.c_str(), 0700) != 0) abort();
    return own;
  }();
  fuzz::WriteHostFile(folder + "/" + kInstalledFilesRecord, data, size);
  InstalledFiles loaded;
  platform::Status status;
  loaded.Load(&status);
  InstalledFiles whole;
  whole.ReadText(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string text = whole.Text();
  if (status.ok() && loaded.Text() != text) __builtin_trap();
  if (!status.ok() && loaded.Text() != std::string(kInstalledFilesHeader) + "\n") __builtin_trap();
  InstalledFiles again;
  again.ReadText(text);
  if (again.Text() != text) __builtin_trap();
  return 0;
}
