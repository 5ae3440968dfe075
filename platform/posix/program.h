#pragma once

namespace platform::posix {

// Keeps the arguments the program was started with, for CommandLine().
void SetProgramArguments(int argc, char** argv);

}  // namespace platform::posix
