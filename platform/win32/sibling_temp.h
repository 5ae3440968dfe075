// Temporary names beside a file being written, shared by the adapters that
// write files and rename them into place.
#pragma once

#include <string>

namespace platform::win32 {

// A new name beside `target` ("~nvz", eight hexadecimal digits, ".tmp") for
// data that is renamed into place later. Removes the leftovers of
// interrupted runs from the folder first, when that is enabled
// (LeftoverRemoval).
std::wstring SiblingTempPath(const std::string& target);

}  // namespace platform::win32
