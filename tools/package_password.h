// The password of a package, from its file name as the updater derives it.
#pragma once

#include <optional>
#include <string>

// The password the updater derives from the package file `package_path`, or
// nothing (with the reason on stderr) when the name breaks the rule. Warns
// when the updater would not pick the file up at all (extension not "nvup").
std::optional<std::string> PackagePasswordOrComplain(const std::string& package_path);
