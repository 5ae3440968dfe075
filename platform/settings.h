// Per-user settings store.
#pragma once

#include <string>

#include "platform/status.h"

namespace platform {

// The stored text for application/section/key, or `default_value` when no
// value is stored or it cannot be read as text.
std::string ReadSetting(const std::string& application, const std::string& section,
                        const std::string& key, const std::string& default_value);

// The same, except that a value stored in a form that is not text (on
// Windows, a registry value of another type than REG_SZ or REG_EXPAND_SZ) is a
// failure whose reason names the value, and `value` is left alone. A missing
// value gives `default_value`.
Status ReadSetting(const std::string& application, const std::string& section,
                   const std::string& key, const std::string& default_value, std::string* value);

}  // namespace platform
