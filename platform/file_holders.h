// Which programs hold a file open, as far as the platform can tell.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The programs that hold any of `paths` open ("Nuvra.exe"), as far as the
// platform can tell; empty when it can't or nobody does.
std::vector<std::string> ProgramsHolding(const std::vector<std::string>& paths);
}  // namespace platform
