// nuvra_pack: the vendors' tool to build and check update packages.
#include <cstdio>
#include <string>
#include <vector>

#include "common/product_files.h"
#include "platform/posix/program.h"
#include "tools/pack_commands.h"

namespace {

// A command of the usage text: its arguments, and what it does, one line of
// text per entry.
struct UsageEntry {
  std::string arguments;
  std::vector<std::string> description;
};

// The usage of every command, or of `command` alone when it is given (empty
// text when there is no such command).
std::string Usage(const std::string& command = std::string()) {
  const std::string secret_key = std::string("DIR/") + product::kSecretKeyName;
  const std::string public_key = product::kPublicKeyName;
  const UsageEntry entries[] = {
      {"version FILE", {"ProductVersion as the updater reads it"}},
      {"password NAME", {"password derived from a package name"}},
      {"build FOLDER PACKAGE [--zipcrypto] [--sign " + secret_key +
           "] [--strict] [--include-hidden]",
       {"write a folder as a package, signed;", "hidden files and leftovers (.DS_Store,",
        "notes.txt~, *.swp...) are left out", "unless --include-hidden"}},
      {"sign FOLDER --key " + secret_key + " [--strict]",
       {"sign a deployment folder's loose files", "and shortcut list"}},
      {"check PACKAGE [--key " + public_key + "] [--strict]",
       {"verify a package (its signature with", "--key), show its update list"}},
      {"check FOLDER [--key " + public_key + "] [--strict]",
       {"verify a signed deployment folder and", "its shortcut list"}},
      {"keygen DIR", {"new key pair " + secret_key + ", DIR/" + public_key}},
      {"list FOLDER [--force] [--strict] [--include-hidden]",
       {std::string("write FOLDER/") + product::kUpdateListName,
        "(an existing list is kept unless --force)"}},
  };
  // Descriptions begin in this column, on a line of their own after a
  // command too long to leave room for them.
  constexpr std::size_t kColumn = 50;
  std::string text;
  for (const UsageEntry& entry : entries) {
    if (!command.empty() && entry.arguments.compare(0, command.size() + 1, command + " ") != 0) {
      continue;
    }
    std::string line = "  nuvra_pack " + entry.arguments;
    for (const std::string& description : entry.description) {
      if (line.size() >= kColumn) {
        text += line + "\n";
        line.clear();
      }
      line.resize(kColumn, ' ');
      text += line + description + "\n";
      line.clear();
    }
  }
  if (text.empty()) return text;
  text += "\n";
  if (text.find("--strict") != std::string::npos)
    text += "  --strict     every warning is a failure: exit 1, nothing written\n";
  text += "  --help, -h   this text\n";
  text += "  --version    the tool's version (nuvra_pack --version)\n";
  return std::string("usage:\n") + text;
}

}  // namespace

int main(int argc, char** argv) {
  platform::posix::PinTimeZone();
  platform::posix::SetProgramArguments(argc, argv);
  if (argc < 2) {
    std::fputs(Usage().c_str(), stderr);
    return 2;
  }
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--version") {
    std::printf("nuvra_pack %s\n", NUVRA_PACK_VERSION);
    return 0;
  }
  // A command asked for its help does nothing else.
  const std::string usage = Usage(command);
  for (const std::string& arg : args) {
    if ((arg == "--help" || arg == "-h") && !usage.empty()) {
      std::fputs(usage.c_str(), stdout);
      return 0;
    }
  }
  if (command == "version") return PackVersion(args);
  if (command == "password") return PackPassword(args);
  if (command == "build") return PackBuild(args);
  if (command == "check") return PackCheck(args);
  if (command == "sign") return PackSign(args);
  if (command == "keygen") return PackKeygen(args);
  if (command == "list") return PackList(args);
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "nuvra_pack: unknown command \"%s\"; the commands are:\n%s", command.c_str(),
               Usage().c_str());
  return 2;
}
