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

}  // namespace platform
