// nuvra_pack: the vendors' tool to build and check update packages.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/posix/program.h"
#include "tools/pack_commands.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  nuvra_pack version FILE                         ProductVersion as the updater reads it\n"
    "  nuvra_pack password NAME                        password derived from a package name\n"
    "  nuvra_pack build FOLDER PACKAGE [--zipcrypto] [--sign DIR/nuvra.key]\n"
    "                                                  write a folder as a package, signed\n"
    "  nuvra_pack sign FOLDER --key DIR/nuvra.key      sign a deployment folder's loose files\n"
    "                                                  and shortcut list\n"
    "  nuvra_pack check PACKAGE [--key nuvra.pub]      verify a package (its signature with\n"
    "                                                  --key), show its update list\n"
    "  nuvra_pack check FOLDER [--key nuvra.pub]       verify a signed deployment folder\n"
    "  nuvra_pack keygen DIR                           new key pair DIR/nuvra.key, DIR/nuvra.pub\n"
    "  nuvra_pack list FOLDER                          write FOLDER/nuvraagglist.txt\n";

}  // namespace

int main(int argc, char** argv) {
  platform::posix::PinTimeZone();
  platform::posix::SetProgramArguments(argc, argv);
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "version") return PackVersion(args);
  if (command == "password") return PackPassword(args);
  if (command == "build") return PackBuild(args);
  if (command == "check") return PackCheck(args);
  if (command == "sign") return PackSignFolder(args);
  if (command == "keygen") return PackKeygen(args);
  if (command == "list") return PackList(args);
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fprintf(stderr, "nuvra_pack: unknown command \"%s\"\n%s", command.c_str(), kUsage);
  return 2;
}
