// The package name rule, told to the vendor.
#include "tools/package_password.h"

#include <cstdio>
#include <optional>
#include <string>

#include "common/module2.h"
#include "common/package_name.h"
#include "tools/pack_warnings.h"

// Derives the password from the package's name and complains on stderr when there is none. A wrong
// extension does not withhold the password: it only adds a warning, which can still stop a command
// run with --strict.
std::optional<std::string> PackagePasswordOrComplain(const std::string& package_path) {
  const std::string name = PackageNameOf(package_path);
  const auto password = PackagePassword(package_path, PasswordPrefix());
  if (!password) {
    std::fprintf(stderr,
                 "nuvra_pack: \"%s\" breaks the package name rule: it has %zu characters, a "
                 "package name has exactly 21 (characters 11 to 16 give the password)\n",
                 name.c_str(), module2::CharCount(name));
    return std::nullopt;
  }
  // Compared without regard to case, so "NVUP" gives no warning.
  if (!module2::SameText(module2::ExtensionOf(name), "nvup")) {
    Warn("\"" + name + "\": the updater only picks up packages whose extension is .nvup");
  }
  return password;
}
