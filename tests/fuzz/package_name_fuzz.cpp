// The package-name rule and the password: the input is a package path, a
// NUL, then a password prefix. Checks what the rule promises.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/module2.h"
#include "common/package_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string path = input.substr(0, nul);
  const std::string prefix = nul == std::string::npos ? "Qrvzt" : input.substr(nul + 1);

  const std::string name = PackageNameOf(path);
  const auto sum = PackageDigitSum(name);
  const auto password = PackagePassword(path, prefix);
  if (sum.has_value() != (module2::CharCount(name) == kPackageNameLength)) __builtin_trap();
  if (password.has_value() != sum.has_value()) __builtin_trap();
  if (sum) {
    if (*sum < 0 || *sum > 54) __builtin_trap();
    if (*password != prefix + std::to_string(*sum)) __builtin_trap();
  }
  return 0;
}
