#include <cstdlib>

#include "platform/posix/program.h"
#include "run/run_setup.h"

int main(int argc, char** argv) {
  platform::posix::SetProgramArguments(argc, argv);
  // The system's time zone, named so that the C library reads it once:
  // without TZ it looks at /etc/localtime again for every time stamp.
  setenv("TZ", ":/etc/localtime", /*overwrite=*/0);
  return RunSetup();
}
