#pragma once

namespace platform::posix {

// Keeps the arguments the program was started with, for CommandLine().
void SetProgramArguments(int argc, char** argv);

// Names the system's time zone in TZ, unless TZ is set already, so that the C
// library reads the zone once. Without TZ it looks at /etc/localtime again for
// every time stamp it converts (each archive entry's, in every worker). Called
// first thing by every program's main, before any thread starts.
void PinTimeZone();

}  // namespace platform::posix
