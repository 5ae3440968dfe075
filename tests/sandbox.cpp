/*
 * Gives each test a fresh folder under /tmp, points the environment at it and removes it
 * afterwards. SetUp makes the folders first, then sets the variables, and last writes a settings
 * file that maps drive C: to the "c" folder. WriteSettings reloads the drive map after every
 * write, so a test that changes the settings midway works with the new ones.
 */
#include "tests/sandbox.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/posix/paths.h"

namespace fs = std::filesystem;

void Sandbox::SetUp() {
  char pattern[] = "/tmp/nuvra-test-XXXXXX";
  // mkdtemp fills in the X's in place, so the pattern is a writable array and is copied to root_
  // only after the call.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  root_ = pattern;
  fs::create_directories(root_ / "home");
  fs::create_directories(root_ / "config");
  fs::create_directories(root_ / "data");
  fs::create_directories(root_ / "tmp");
  fs::create_directories(root_ / "c");
  fs::create_directories(root_ / "run");
  setenv("HOME", (root_ / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);  // the run lock's folder
  WriteSettings("");
}

void Sandbox::TearDown() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  platform::posix::ReloadDriveMap();
}

fs::path Sandbox::HostC(const std::string& rest) const {
  // Leading separators are dropped because an absolute right-hand operand of "/" would replace
  // root_ altogether: "\a\b" becomes "a/b".
  std::string tail = rest;
  for (auto& c : tail) {
    if (c == '\\') c = '/';
  }
  while (!tail.empty() && tail[0] == '/') tail.erase(0, 1);
  return tail.empty() ? root_ / "c" : root_ / "c" / tail;
}

void Sandbox::WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string Sandbox::ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Sandbox::WriteSettings(const std::string& extra_ini) {
  // A settings file always has its section: an empty one when none is given.
  std::string text = "[Drives]\nC=" + (root_ / "c").string() + "\n" + extra_ini;
  if (extra_ini.find("[Settings") == std::string::npos) {
    if (!text.empty() && text.back() != '\n') text += "\n";
    text += "[Settings]\n";
  }
  WriteFile(root_ / "config" / "Nuvra" / "settings.ini", text);
  platform::posix::ReloadDriveMap();
}
