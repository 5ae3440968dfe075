// Per-user settings store.
#pragma once

#include <string>

namespace platform {

// The stored text for application/section/key, or `default_value` when no
// value is stored.
std::string ReadSetting(const std::string& application, const std::string& section,
                        const std::string& key, const std::string& default_value);

}  // namespace platform
