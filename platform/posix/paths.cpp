#include "platform/posix/paths.h"

#include "platform/case_mapping.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::posix {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class DriveMap {
 public:
  std::map<char, std::string> Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) {
      Load();
      loaded_ = true;
    }
    return drives_;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = false;
  }

 private:
  void Load() {
    drives_.clear();
    drives_['Z'] = "/";
    std::string data_home = Env("XDG_DATA_HOME");
    if (data_home.empty()) data_home = HomeFolder() + "/.local/share";
    drives_['C'] = data_home + "/Nuvra/drive_c";
    for (const auto& [key, mapped] : ReadRawSection("Nuvra", "Drives")) {
      // A mapping is a drive letter and a host folder; anything else is ignored.
      if (key.size() == 1 && IsLetter(key[0]) && !mapped.empty() && mapped[0] == '/') {
        drives_[UpperLetter(key[0])] = StripTrailingSlashes(mapped);
      }
    }
  }

  std::mutex mutex_;
  bool loaded_ = false;
  std::map<char, std::string> drives_;
};

DriveMap& Drives() {
  static DriveMap map;
  return map;
}

// Equal ignoring case as Windows compares file names: character by
// character through the simple upper-case mapping of every letter. Bytes
// that are not UTF-8 compare exactly.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
  const int32_t na = static_cast<int32_t>(a.size());
  const int32_t nb = static_cast<int32_t>(b.size());
  int32_t ia = 0, ib = 0;
  while (ia < na && ib < nb) {
    const int32_t start_a = ia, start_b = ib;
    UChar32 ca, cb;
    U8_NEXT(pa, ia, na, ca);
    U8_NEXT(pb, ib, nb, cb);
    if (ca < 0 || cb < 0) {
      if (a.compare(start_a, ia - start_a, b, start_b, ib - start_b) != 0) return false;
    } else if (ca != cb && platform::UpperChar(static_cast<char32_t>(ca)) !=
                               platform::UpperChar(static_cast<char32_t>(cb))) {
      return false;
    }
  }
  return ia == na && ib == nb;
}

// A component as Windows resolves it: without trailing dots and spaces,
// except "." and "..". Empty when nothing else is left.
std::string WindowsComponent(std::string part) {
  if (part == "." || part == "..") return part;
  while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
  return part;
}

// Finds `name` in `folder`, first exactly, then ignoring case.
std::string MatchComponent(const std::string& folder, const std::string& name) {
  struct stat st;
  const std::string exact = (folder == "/" ? "" : folder) + "/" + name;
  if (lstat(exact.c_str(), &st) == 0) return name;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return name;
  std::string found = name;
  while (const dirent* entry = readdir(dir)) {
    if (SameNameIgnoringCase(entry->d_name, name)) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

std::string HomeFolder() {
  std::string home = Env("HOME");
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
  }
  return home.empty() ? std::string("/") : home;
}

void ReloadDriveMap() { Drives().Reset(); }

std::string SettingsFile(const std::string& application) {
  std::string config_home = Env("XDG_CONFIG_HOME");
  if (config_home.empty()) config_home = HomeFolder() + "/.config";
  return config_home + "/" + application + "/settings.ini";
}

std::string ToHostPath(const std::string& windows_path) {
  if (windows_path.empty()) return std::string();
  std::string base;
  std::string rest;
  const bool windows_form = windows_path[0] != '/';
  if (!windows_form) {
    base = "/";
    rest = windows_path.substr(1);
  } else if (windows_path.size() >= 2 && windows_path[1] == ':' && IsLetter(windows_path[0])) {
    const auto drives = Drives().Get();
    const auto it = drives.find(UpperLetter(windows_path[0]));
    if (it == drives.end()) return std::string();
    base = it->second;
    rest = windows_path.substr(2);
  } else if (windows_path.compare(0, 2, "\\\\") == 0) {
    return std::string();  // no servers on this host
  } else if (!windows_path.empty() && windows_path[0] == '\\') {
    base = "/";  // the root of the current drive
    rest = windows_path.substr(1);
  } else {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return std::string();
    base = cwd;
    rest = windows_path;
  }

  std::vector<std::string> components;
  std::size_t from = 0;
  while (from <= rest.size()) {
    auto at = rest.find_first_of("\\/", from);
    if (at == std::string::npos) at = rest.size();
    std::string part = rest.substr(from, at - from);
    if (windows_form) part = WindowsComponent(part);
    if (part == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!part.empty() && part != ".") {
      components.push_back(part);
    }
    from = at + 1;
  }

  std::string host = StripTrailingSlashes(base);
  for (const auto& part : components) {
    const std::string name = MatchComponent(host, part);
    host = (host == "/" ? "" : host) + "/" + name;
  }
  return host;
}

bool IsWindowsFileName(const std::string& name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || std::strchr("\\/:*?\"<>|", c) != nullptr) return false;
  }
  return true;
}

std::string ToWindowsPath(const std::string& host_path) {
  std::string host = host_path;
  if (host.empty() || host[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) host = std::string(cwd) + "/" + host;
  }
  host = StripTrailingSlashes(host);

  char best_letter = 'Z';
  std::string best_root = "/";
  for (const auto& [letter, root] : Drives().Get()) {
    if (root == "/") continue;
    const bool under = host == root || (host.compare(0, root.size(), root) == 0 &&
                                        host.size() > root.size() && host[root.size()] == '/');
    if (under && root.size() > best_root.size()) {
      best_letter = letter;
      best_root = root;
    }
  }
  std::string rest = best_root == "/" ? host : host.substr(best_root.size());
  if (rest.empty() || rest == "/") return std::string(1, best_letter) + ":\\";
  for (auto& c : rest) {
    if (c == '/') c = '\\';
  }
  return std::string(1, best_letter) + ":" + rest;
}

}  // namespace platform::posix
