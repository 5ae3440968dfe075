// The switches of the command line.
#pragma once

#include <string>

struct CommandLineOptions {
  bool show_information = false;  // "/?" anywhere in the command line
  bool silent = false;            // "/S": no window, no message box
  std::string log_path;           // "/LOG=<path>": append the run's log there
  bool undo = false;              // "/RIPRISTINA": undo the last kept run
};

// "/?" is found anywhere; "/S", "/LOG=" and "/RIPRISTINA" are whole tokens, in
// any case.
// Tokens are separated by spaces or tabs; double quotes group a token and are removed.
CommandLineOptions ParseCommandLine(const std::string& command_line);
