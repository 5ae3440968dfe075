/*
 * Pins the time zone and stores the arguments before RunSetup starts.
 */
#include "platform/posix/program.h"
#include "run/run_setup.h"

int main(int argc, char** argv) {
  platform::posix::PinTimeZone();
  platform::posix::SetProgramArguments(argc, argv);
  return RunSetup();
}
