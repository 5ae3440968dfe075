/*
 * Turns the path of an update package into its archive password: the trimmed last path component
 * must have exactly 21 characters, and the sum of the digits in its middle stretch is appended to
 * a prefix.
 */
#include "common/package_name.h"

#include <string>

#include "common/module2.h"
#include "platform/settings.h"

std::string PackageNameOf(const std::string& package_path) {
  return module2::Trim(module2::FileNameOf(package_path));
}

std::optional<int> PackageDigitSum(const std::string& package_name) {
  if (module2::CharCount(package_name) != kPackageNameLength) return std::nullopt;
  int sum = 0;
  for (char c : module2::CharMid(package_name, 11, 6)) {
    // A character that is no digit adds nothing: "AB12C3" gives 6, and six letters give 0, which
    // still counts as a sum.
    if (c >= '0' && c <= '9') sum += c - '0';
  }
  return sum;
}

std::optional<std::string> PackagePassword(const std::string& package_path,
                                           const std::string& prefix) {
  const auto sum = PackageDigitSum(PackageNameOf(package_path));
  if (!sum) return std::nullopt;
  return prefix + std::to_string(*sum);
}

std::string PasswordPrefix() {
  // An empty value is no value: the built-in prefix applies.
  const std::string prefix =
      platform::ReadSetting(kSettingsApplication, kSettingsSection, kPasswordPrefixKey, "");
  return prefix.empty() ? std::string(kDefaultPasswordPrefix) : prefix;
}
