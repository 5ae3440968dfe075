// nuvra_pack version FILE
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/module2.h"
#include "tools/pack_commands.h"

// Prints two lines for a file: the version text as read from it, then that text parsed and written
// back in VersionText's form, or "none".
int PackVersion(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fputs("usage: nuvra_pack version FILE\n", stderr);
    return 2;
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(args[0], error)) {
    std::fprintf(stderr,
                 "nuvra_pack: %s: no such file; give the program or library whose version the "
                 "updater reads\n",
                 args[0].c_str());
    return 1;
  }
  const std::string text = module2::FileVersionText(args[0]);
  const module2::VersionQuad v = module2::ParseVersion(text);
  std::printf("%s\n", text.c_str());
  // A negative Major marks text that did not parse. That is an answer too, so the command still
  // returns 0.
  if (v.Major < 0) {
    std::printf("none\n");
  } else {
    std::printf("%s\n", module2::VersionText(v).c_str());
  }
  return 0;
}
