// The switches of the command line.
#pragma once

#include <string>

struct CommandLineOptions {
  bool show_information = false;  // "/?" anywhere in the command line
  bool silent = false;            // "/S": no window, no message box
  std::string log_path;           // "/LOG=<path>": append the run's log there
};

// "/?" is found anywhere; "/S" and "/LOG=" are whole tokens, in any case.
// Tokens are separated by spaces or tabs; double quotes group a token and are removed.
CommandLineOptions ParseCommandLine(const std::string& command_line);
