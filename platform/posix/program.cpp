// Facts about the running program on a POSIX host.
#include "platform/program.h"

#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "common/product_files.h"
#include "platform/posix/paths.h"
#include "platform/posix/program.h"

namespace platform {
namespace {

// A function-local static, built on first use, so it is ready whatever the order of static
// initialisation; SetProgramArguments fills it and CommandLine reads it.
std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

}  // namespace

void posix::PinTimeZone() { setenv("TZ", ":/etc/localtime", /*overwrite=*/0); }

void posix::SetProgramArguments(int argc, char** argv) {
  // Skips argv[0]: an argc of 3 keeps argv[1] and argv[2]. With an argc of 0 the range is empty.
  Arguments().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string ProgramFolder() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  // readlink adds no terminator, so the length it returns bounds the string.
  if (n <= 0) return std::string();
  std::string exe(buffer.data(), static_cast<std::size_t>(n));
  const auto slash = exe.rfind('/');
  // A program directly under the root has its slash at 0, where substr would give an empty folder.
  return posix::ToWindowsPath(slash == 0 ? "/" : exe.substr(0, slash));
}

ProgramVersion ProgramVersionNumbers() {
  return {NUVRA_VERSION_MAJOR, NUVRA_VERSION_MINOR, NUVRA_VERSION_REVISION};
}

std::string LegalCopyright() { return NUVRA_COPYRIGHT; }

std::string CommandLine() {
  std::string line;
  for (const auto& argument : Arguments()) {
    if (!line.empty()) line += ' ';
    line += argument;
  }
  return line;
}

std::string NativeProgramFileName() { return product::kPosixProgramFileName; }

std::string ProgramFileName() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::string();
  const std::string exe(buffer.data(), static_cast<std::size_t>(n));
  // For "/opt/x" the last slash is at 4, so the name starts at 5.
  return exe.substr(exe.rfind('/') + 1);
}

}  // namespace platform
