// nuvra_pack password NAME
#include <cstdio>
#include <string>
#include <vector>

#include "tools/pack_commands.h"
#include "tools/package_password.h"

// Prints the password derived from one package name, alone on stdout; a wrong argument count
// returns 2, a name that breaks the rule 1.
int PackPassword(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fputs("usage: nuvra_pack password NAME\n", stderr);
    return 2;
  }
  const auto password = PackagePasswordOrComplain(args[0]);
  if (!password) return 1;
  std::printf("%s\n", password->c_str());
  return 0;
}
