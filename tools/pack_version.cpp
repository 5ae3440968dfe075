// nuvra_pack version FILE
#include <cstdio>
#include <string>
#include <vector>

#include "common/module2.h"
#include "tools/pack_commands.h"

int PackVersion(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fputs("usage: nuvra_pack version FILE\n", stderr);
    return 2;
  }
  const std::string text = module2::FileVersionText(args[0]);
  const module2::VersionQuad v = module2::ParseVersion(text);
  std::printf("%s\n", text.c_str());
  if (v.Major < 0) {
    std::printf("none\n");
  } else {
    std::printf("%s\n", module2::VersionText(v).c_str());
  }
  return 0;
}
