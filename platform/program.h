// Facts about the running program.
#pragma once

#include <string>

namespace platform {

struct ProgramVersion {
  int major = 0;
  int minor = 0;
  int revision = 0;
};

std::string ProgramFolder();  // Windows form, no trailing backslash
ProgramVersion ProgramVersionNumbers();
std::string LegalCopyright();
std::string CommandLine();  // the arguments, as the program was started with them
// The file name the program ships under on this platform.
std::string NativeProgramFileName();
// The name of the running program's own file, as it is called now (a second
// download may be "setup_nuvra_zip (1).exe"); empty text when unknown.
std::string ProgramFileName();

}  // namespace platform
