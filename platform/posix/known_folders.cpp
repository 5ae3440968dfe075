// Well-known per-user folders on a POSIX host, as the XDG base directories
// name them.
#include "platform/known_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/posix/paths.h"

namespace platform {
namespace {

// An empty XDG_CONFIG_HOME counts as unset, so both cases fall back to .config under the home
// folder.
std::string ConfigHome() {
  const char* value = std::getenv("XDG_CONFIG_HOME");
  return (value && *value) ? std::string(value) : posix::HomeFolder() + "/.config";
}

// XDG_DESKTOP_DIR from user-dirs.dirs ("$HOME/Desktop" form), if set there.
std::string DesktopFromUserDirs() {
  std::ifstream in(ConfigHome() + "/user-dirs.dirs");
  std::string line;
  // The first entry that yields an absolute path wins; an empty or relative one is passed over. A
  // file that cannot be opened gives no lines, hence empty text.
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=";
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // The slash after $HOME stays in the rest: with home /home/u, "$HOME/Desktop" becomes
    // /home/u/Desktop.
    if (value.compare(0, 5, "$HOME") == 0) value = posix::HomeFolder() + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return std::string();
}

// Makes each prefix in turn, as mkdir creates one level only: /a/b gives /a, then /a/b. Starting
// at 1 skips the root slash.
bool MakeFolders(const std::string& host) {
  std::string built;
  std::size_t from = 1;
  while (from <= host.size()) {
    auto at = host.find('/', from);
    if (at == std::string::npos) at = host.size();
    built = host.substr(0, at);
    if (mkdir(built.c_str(), 0777) != 0 && errno != EEXIST) return false;
    from = at + 1;
  }
  // EEXIST also comes back for a plain file, so the end result must prove to be a folder; a link
  // to one passes.
  struct stat st;
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool SpecialFolderPath(int folder_id, std::string* path) {
  std::string host;
  if (folder_id == kFolderDesktopDirectory) {
    host = DesktopFromUserDirs();
    if (host.empty()) host = posix::HomeFolder() + "/Desktop";
  } else if (folder_id == kFolderAppData) {
    host = ConfigHome();
  } else {
    return false;
  }
  if (host.empty() || host[0] != '/' || !MakeFolders(host)) return false;
  *path = posix::ToWindowsPath(host);
  return true;
}

}  // namespace platform
