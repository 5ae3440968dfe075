// The commands of nuvra_pack. Each takes the arguments after the command's
// name and returns the exit code: 0 on success, 2 on a usage error.
#pragma once

#include <string>
#include <vector>

// version FILE: prints the file's ProductVersion text as the updater reads it
// (an empty line when there is none), then the version it parses to,
// "Major.Minor.Build.Revision", or "none".
int PackVersion(const std::vector<std::string>& args);
