#include "platform/posix/paths.h"

#include "common/product_files.h"
#include "platform/case_mapping.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/name_hashes.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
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
    LoadOnce();
    return drives_;
  }
  // The host folder of drive `letter`; false when it maps to none.
  bool Find(char letter, std::string* folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    LoadOnce();
    const auto it = drives_.find(letter);
    if (it == drives_.end()) return false;
    *folder = it->second;
    return true;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = false;
  }

 private:
  void LoadOnce() {
    if (loaded_) return;
    Load();
    loaded_ = true;
  }
  void Load() {
    drives_.clear();
    // A string moved in, not a literal assigned: GCC 12 warns (-Wrestrict)
    // about the standard library's own copy in the assignment of a literal.
    drives_['Z'] = std::string(1, '/');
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

// A component as Windows resolves it: without trailing dots and spaces,
// except "." and "..". Empty when nothing else is left.
std::string WindowsComponent(std::string part) {
  if (part == "." || part == "..") return part;
  while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
  return part;
}

// The key under which two names that differ only in case meet, as Windows
// compares file names: character by character through the simple upper-case
// mapping of every letter. Bytes that are not UTF-8 stay as they are, so they
// match only themselves.
std::string CaseKey(const std::string& name) {
  const auto* p = reinterpret_cast<const uint8_t*>(name.data());
  const int32_t n = static_cast<int32_t>(name.size());
  std::string key;
  key.reserve(name.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      key.append(name, start, i - start);
      continue;
    }
    const auto upper = static_cast<UChar32>(platform::UpperChar(static_cast<char32_t>(c)));
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, upper, error);
    if (error) {
      key.append(name, start, i - start);
    } else {
      key.append(reinterpret_cast<const char*>(buffer), length);
    }
  }
  return key;
}

// The names of the folders looked into so far, by their case keys, so that a
// lookup that misses its exact name costs one probe rather than a listing of
// the whole folder. This program's own changes keep an index current; the
// folder's change time tells when someone else changed it, and the index is
// built again.
class FolderIndexes {
 public:
  // The name on the disk that matches `name` ignoring case, or empty text.
  // `known`, when given, is the folder's stat() taken by the caller just now.
  std::string Find(const std::string& folder, const std::string& name,
                   const struct stat* known = nullptr) {
    struct stat st;
    if (known) {
      st = *known;
    } else if (stat(folder.c_str(), &st) != 0) {
      return std::string();
    }
    if (!S_ISDIR(st.st_mode)) return std::string();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = indexes_.find(folder);
    const bool own_change = pending_.count(folder) > 0;
    // The caller's look was taken before the lock: another thread of this
    // program may have changed the folder and noted it since. A second look,
    // under the lock, tells such a change from someone else's; without it
    // threads writing into one folder would list it again and again.
    if (it != indexes_.end() && !own_change && !SameTime(it->second.changed, st.st_mtim) &&
        stat(folder.c_str(), &st) != 0) {
      return std::string();
    }
    if (it == indexes_.end() || (!SameTime(it->second.changed, st.st_mtim) && !own_change)) {
      if (KeptNames() >= kMostNames) indexes_.clear();
      Index index;
      if (!Build(folder, &index)) {
        indexes_.erase(folder);
        return std::string();
      }
      // The time from before the listing: a change during it shows next time.
      index.changed = st.st_mtim;
      it = indexes_.insert_or_assign(folder, std::move(index)).first;
    }
    return it->second.Find(folder, name, CaseKey(name));
  }

  void BeginChange(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pending_[folder];
  }
  void EndChange(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = pending_.find(folder);
    if (it != pending_.end() && --it->second == 0) pending_.erase(it);
  }

  // Records that this program made (`present`) or removed `path`, and then,
  // when given, made `also_made` in the same folder (a rename).
  void Note(const std::string& path, bool present, const std::string* also_made = nullptr) {
    if (path.find('/') == std::string::npos) return;
    const std::string folder = FolderOfHostPath(path);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = indexes_.find(folder);
    if (it == indexes_.end()) return;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
      indexes_.erase(it);
      return;
    }
    Index& index = it->second;
    Record(&index, path.substr(path.rfind('/') + 1), present);
    if (also_made) Record(&index, also_made->substr(also_made->rfind('/') + 1), true);
    index.changed = st.st_mtim;
  }

 private:
  // The hashes kept for all folders together: some 8 MB at most. A run
  // that looks into more names than that starts the indexes afresh.
  static constexpr std::size_t kMostNames = std::size_t{1} << 21;

  // The names of one folder, as the hashes of their case keys. A lookup
  // whose hash is there reads the folder for the real name: the first one
  // listed whose key is the one looked for.
  struct Index {
    struct timespec changed {};
    NameHashes hashes;

    std::string Find(const std::string& folder, const std::string& name,
                     const std::string& key) const {
      if (!hashes.Contains(NameHashes::HashOf(key))) return std::string();
      const UniqueFd dir = OpenFolder(folder);
      if (!dir) return std::string();
      std::string found;
      ForEachName(dir.get(), [&](const char* listed) {
        if (found.empty() && (listed == name || CaseKey(listed) == key)) found = listed;
      });
      return found;
    }
  };

  static void Record(Index* index, const std::string& name, bool present) {
    const uint32_t hash = NameHashes::HashOf(CaseKey(name));
    if (present) {
      index->hashes.Add(hash);
    } else {
      index->hashes.Remove(hash);
    }
  }

  std::size_t KeptNames() const {
    std::size_t total = 0;
    for (const auto& [folder, index] : indexes_) total += index.hashes.size();
    return total;
  }

  static bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }

  static bool Build(const std::string& folder, Index* index) {
    const UniqueFd dir = OpenFolder(folder);
    if (!dir) return false;
    ForEachName(dir.get(),
                [&](const char* name) { index->hashes.Add(NameHashes::HashOf(CaseKey(name))); });
    return true;
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Index> indexes_;
  std::unordered_map<std::string, int> pending_;  // own changes under way, by folder
};

FolderIndexes& Indexes() {
  static FolderIndexes indexes;
  return indexes;
}

// Finds `name` in `folder`, first exactly, then ignoring case; empty text
// when it is not there. `known`, when given, is the folder's stat().
std::string MatchComponent(const std::string& folder, const std::string& name,
                           const struct stat* known = nullptr) {
  struct stat st;
  const std::string exact = (folder == "/" ? "" : folder) + "/" + name;
  if (lstat(exact.c_str(), &st) == 0) return name;
  return Indexes().Find(folder, name, known);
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

OwnChange::OwnChange(const std::string& host_path) : folder_(FolderOfHostPath(host_path)) {
  Indexes().BeginChange(folder_);
}
OwnChange::~OwnChange() { Indexes().EndChange(folder_); }

std::string FolderOfHostPath(const std::string& host_path) {
  const auto slash = host_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

void NoteMade(const std::string& host_path) { Indexes().Note(host_path, true); }
void NoteRenamed(const std::string& from, const std::string& to) {
  if (FolderOfHostPath(from) == FolderOfHostPath(to)) {
    Indexes().Note(from, false, &to);
  } else {
    Indexes().Note(from, false);
    Indexes().Note(to, true);
  }
}
void NoteRemoved(const std::string& host_path) { Indexes().Note(host_path, false); }

std::string SettingsFile(const std::string& application) {
  std::string config_home = Env("XDG_CONFIG_HOME");
  if (config_home.empty()) config_home = HomeFolder() + "/.config";
  return config_home + "/" + application + "/" + product::kSettingsFileName;
}

namespace {

// A Windows-form path split into the host folder it starts from and its
// components, as Windows resolves them ("." and ".." gone, trailing dots and
// spaces dropped), before any look at the disk; false when it maps to
// nothing.
bool SplitPath(const std::string& windows_path, std::string* base,
               std::vector<std::string>* components) {
  if (windows_path.empty()) return false;
  std::string rest;
  const bool windows_form = windows_path[0] != '/';
  if (!windows_form) {
    base->assign(1, '/');
    rest = windows_path.substr(1);
  } else if (windows_path.size() >= 2 && windows_path[1] == ':' && IsLetter(windows_path[0])) {
    if (!Drives().Find(UpperLetter(windows_path[0]), base)) return false;
    rest = windows_path.substr(2);
  } else if (windows_path.compare(0, 2, "\\\\") == 0) {
    return false;  // no servers on this host
  } else if (!windows_path.empty() && windows_path[0] == '\\') {
    base->assign(1, '/');  // the root of the current drive
    rest = windows_path.substr(1);
  } else {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return false;
    *base = cwd;
    rest = windows_path;
  }
  std::size_t from = 0;
  while (from <= rest.size()) {
    auto at = rest.find_first_of("\\/", from);
    if (at == std::string::npos) at = rest.size();
    std::string part = rest.substr(from, at - from);
    if (windows_form) part = WindowsComponent(part);
    if (part == "..") {
      if (!components->empty()) components->pop_back();
    } else if (!part.empty() && part != ".") {
      components->push_back(part);
    }
    from = at + 1;
  }
  *base = StripTrailingSlashes(*base);
  return true;
}

std::string Joined(const std::string& base, const std::vector<std::string>& components,
                   std::size_t count) {
  std::string path = base;
  for (std::size_t i = 0; i < count; ++i) path += (path == "/" ? "" : "/") + components[i];
  return path;
}

}  // namespace

std::string ToHostPath(const std::string& windows_path, struct stat* exact, bool* found) {
  if (found) *found = false;
  std::string base;
  std::vector<std::string> components;
  if (!SplitPath(windows_path, &base, &components)) return std::string();
  // Most paths are spelled as they are on the disk, or all but their last
  // name is (a file about to be made): one probe each tells, where a walk
  // would probe every folder from the root. A name found exactly always
  // wins over one that differs in case, so these give what the walk gives.
  struct stat st;
  std::string host = Joined(base, components, components.size());
  if (components.empty()) return host;
  if (lstat(host.c_str(), &st) == 0) {
    if (exact) *exact = st;
    if (found) *found = true;
    return host;
  }
  std::string parent = Joined(base, components, components.size() - 1);
  if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    const std::string found_name = Indexes().Find(parent, components.back(), &st);
    return (parent == "/" ? "" : parent) + "/" +
           (found_name.empty() ? components.back() : found_name);
  }
  // The nearest folder above that is there as spelled: every name down to
  // it is found exactly, as the walk from the root would find it. Below it
  // each name is looked for, until one is not there in any case: nothing
  // can be found below that one, so the rest stay as they are spelled.
  // A few folders up at most: a deep path whose folders are all missing is
  // walked from the root, where the first one missing ends the probes.
  constexpr std::size_t kLooksUp = 3;
  std::size_t there = components.size() - 1;
  const struct stat* known = nullptr;
  while (there > 0 && there + kLooksUp >= components.size()) {
    --there;
    host = Joined(base, components, there);
    if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      known = &st;
      break;
    }
  }
  if (!known) host = base;
  bool missing = false;
  for (std::size_t i = known ? there : 0; i < components.size(); ++i) {
    std::string name = missing ? std::string() : MatchComponent(host, components[i], known);
    known = nullptr;
    if (name.empty()) {
      missing = true;
      name = components[i];
    }
    host = (host == "/" ? "" : host) + "/" + name;
  }
  return host;
}

std::string ToHostPath(const std::string& windows_path) {
  return ToHostPath(windows_path, nullptr, nullptr);
}

std::string ToHostPathAsSpelled(const std::string& windows_path) {
  std::string base;
  std::vector<std::string> components;
  if (!SplitPath(windows_path, &base, &components)) return std::string();
  return Joined(base, components, components.size());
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
