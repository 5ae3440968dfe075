// The naming rule of update packages and the password derived from a name.
#pragma once

#include <optional>
#include <string>

inline constexpr std::size_t kPackageNameLength = 21;

// The product's settings: application and section.
inline constexpr const char* kSettingsApplication = "Nuvra";
inline constexpr const char* kSettingsSection = "Settings";

// Where the settings store keeps the password prefix, and its value when the
// store holds none.
inline constexpr const char* kPasswordPrefixKey = "prefissopacchetti";
inline constexpr const char* kDefaultPasswordPrefix = "Qrvzt";

// The name tested: the last path component of `package_path`, trimmed.
std::string PackageNameOf(const std::string& package_path);
// The sum of the decimal digits among characters 11 to 16 of a name that
// obeys the rule (21 characters); nothing for any other name.
std::optional<int> PackageDigitSum(const std::string& package_name);
// The archive password of a package: the prefix and the digit sum.
std::optional<std::string> PackagePassword(const std::string& package_path,
                                           const std::string& prefix);
// The prefix in force: the setting, or its default.
std::string PasswordPrefix();
