// The settings reader on an arbitrary settings file: the data folder's
// setting, a whole section and the drive map read from the same file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posix/paths.h"
#include "platform/settings.h"
#include "tests/fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz::ScratchRoot() + "/config/Nuvra/settings.ini";
  fuzz::WriteHostFile(file, data, size);
  platform::posix::ReloadDriveMap();
  const std::string value =
      platform::ReadSetting("Nuvra", "Settings", "archivio", "C:\\nuvra\\x.mdb");
  platform::posix::ReadRawSection("Nuvra", "Drives");
  platform::posix::ToHostPath(value);
  platform::posix::ToHostPath("D:\\x\\y");
  return 0;
}
