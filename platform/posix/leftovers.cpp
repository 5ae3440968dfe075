// Leftovers of interrupted writes on a POSIX host: ".nvtmp-" files that a
// killed run left beside their targets.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/durable_writes.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/file_helpers.h"
#include "platform/posix/paths.h"

namespace platform {
namespace {

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Leftover removal: on or off, and the folders (device and inode, whatever
// path led there) this process has written into since it was turned on.
std::mutex g_leftover_mutex;
bool g_leftover_removal = false;
std::set<std::pair<dev_t, ino_t>> g_visited_folders;
std::set<std::string> g_visited_paths;  // the paths that led there, to skip a look
// The folders of the files left as they are, as the run named them: a second
// file of one of them costs no look at the disk.
std::set<std::string> g_visited_named;

}  // namespace

bool IsLeftoverTempName(const std::string& name) {
  // mkstemp's form, as BeginAtomicWrite asks for it: ".nvtmp-" and six
  // letters or digits.
  constexpr char kPrefix[] = ".nvtmp-";
  constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
  if (name.size() != kPrefixSize + 6 || name.compare(0, kPrefixSize, kPrefix) != 0) return false;
  for (std::size_t i = kPrefixSize; i < name.size(); ++i) {
    if (!IsAsciiAlnum(name[i])) return false;
  }
  return true;
}

namespace {

void SetRemoval(bool enabled) {
  std::lock_guard<std::mutex> lock(g_leftover_mutex);
  g_leftover_removal = enabled;
  g_visited_folders.clear();
  g_visited_paths.clear();
  g_visited_named.clear();
}

}  // namespace

LeftoverRemoval::LeftoverRemoval() { SetRemoval(true); }
LeftoverRemoval::~LeftoverRemoval() { SetRemoval(false); }

void RemoveLeftoversBeside(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  {
    std::lock_guard<std::mutex> lock(g_leftover_mutex);
    if (!g_leftover_removal) return;
    if (cut != std::string::npos && !g_visited_named.insert(path.substr(0, cut)).second) return;
  }
  const std::string host = posix::ToHostPath(path);
  if (!host.empty()) posix::RemoveLeftoversOnce(posix::FolderOfHostPath(host));
}

namespace posix {

void RemoveLeftoversOnce(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_leftover_mutex);
  if (!g_leftover_removal || g_visited_paths.count(folder)) return;
  const UniqueFd dir = OpenFolder(folder);
  if (!dir) return;
  struct stat st;
  if (fstat(dir.get(), &st) != 0) return;
  g_visited_paths.insert(folder);
  if (!g_visited_folders.insert({st.st_dev, st.st_ino}).second) return;
  std::vector<std::string> leftovers;
  ForEachName(dir.get(), [&](const char* name) {
    if (IsLeftoverTempName(name)) leftovers.push_back(name);
  });
  for (const auto& name : leftovers) {
    struct stat file;
    if (fstatat(dir.get(), name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(file.st_mode) && file.st_uid == geteuid()) {
      unlinkat(dir.get(), name.c_str(), 0);  // a failure leaves the file for a later run
    }
  }
}

std::string NewSiblingName(const std::string& folder) {
  static constexpr char kLetters[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  unsigned char random[6];
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) std::abort();  // no strong random source: nothing safe to do
    got += static_cast<std::size_t>(n);
  }
  std::string name = folder + "/.nvtmp-";
  for (const unsigned char c : random) name += kLetters[c % (sizeof kLetters - 1)];
  return name;
}

}  // namespace posix
}  // namespace platform
