#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/module2.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "platform/posix/paths.h"
#include "tests/sandbox.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FolderHelpers : public Sandbox {
 protected:
  std::string AppData() const {
    return platform::posix::ToWindowsPath((root_ / "config").string());
  }
};

TEST_F(FolderHelpers, BuildFolderTreeTable) {
  struct Case {
    std::string request;
    std::vector<std::string> made;  // host folders under drive C: afterwards
    std::string result;
  };
  const Case cases[] = {
      {"C:\\a\\b", {"a", "a/b"}, "C:\\a\\b"},
      {"C:\\a\\b\\", {"a", "a/b"}, "C:\\a\\b"},
      {"C:\\a\\\\b", {"a", "a/b"}, "C:\\a\\b"},
      {"C:\\\\a", {"a"}, "C:\\\\a"},
      {"C:\\ \\a", {"a"}, "C:\\\\a"},
      {"C:a\\b", {"a", "a/b"}, "C:a\\b"},
      {"C:", {}, "C:"},
      {"C:\\", {}, "C:\\"},
      {"C:\\ a \\b", {" a ", " a /b"}, "C:\\ a \\b"},
      {"a\\b", {}, ""},
      {"\\a\\b", {}, ""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(HostC());
    fs::create_directories(HostC());
    EXPECT_EQ(module2::BuildFolderTree(c.request), c.result) << c.request;
    std::vector<std::string> made;
    for (const auto& entry : fs::recursive_directory_iterator(HostC())) {
      made.push_back(fs::relative(entry.path(), HostC()).string());
    }
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, c.made) << c.request;
  }
}

TEST_F(FolderHelpers, BuildFolderTreeFallsBackWhenAFolderCannotBeMade) {
  struct Observer : module2::FolderObserver {
    std::vector<std::string> failed;
    void FolderNotCreated(const std::string& path, const std::string&) override {
      failed.push_back(path);
    }
  } observer;
  WriteFile(HostC("a/b"), "a file where a folder should go");
  EXPECT_EQ(module2::BuildFolderTree("C:\\a\\b\\c", &observer), AppData());
  EXPECT_FALSE(fs::exists(HostC("a/b/c")));
  EXPECT_EQ(observer.failed, std::vector<std::string>{"C:\\a\\b"});

  // A drive that maps to nothing: the first level cannot be made.
  EXPECT_EQ(module2::BuildFolderTree("Q:\\x"), AppData());
}

TEST_F(FolderHelpers, BuildFolderTreeCreatesTheAppDataFolderEveryTime) {
  fs::remove_all(root_ / "config" / "Nuvra");
  fs::remove(root_ / "config");
  EXPECT_EQ(module2::BuildFolderTree("x"), "");
  EXPECT_TRUE(fs::is_directory(root_ / "config"));
}

TEST_F(FolderHelpers, SpecialFoldersAreCreatedAndGivenInWindowsForm) {
  EXPECT_EQ(module2::SpecialFolder(platform::kFolderAppData), AppData());
  const std::string desktop = module2::SpecialFolder(platform::kFolderDesktopDirectory);
  EXPECT_EQ(desktop, platform::posix::ToWindowsPath((root_ / "home" / "Desktop").string()));
  EXPECT_TRUE(fs::is_directory(root_ / "home" / "Desktop"));

  // user-dirs.dirs names another desktop.
  WriteFile(root_ / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Scrivania\"\n");
  EXPECT_EQ(module2::SpecialFolder(platform::kFolderDesktopDirectory),
            platform::posix::ToWindowsPath((root_ / "home" / "Scrivania").string()));
  EXPECT_TRUE(fs::is_directory(root_ / "home" / "Scrivania"));
  EXPECT_EQ(module2::SpecialFolder(99), "");
}

TEST_F(FolderHelpers, SweepDeletesOnlyOldRadFiles) {
  struct Entry {
    std::string name;
    std::chrono::minutes age;
    bool folder;
    bool kept;
  };
  const std::chrono::minutes week = 7 * 24h;
  const Entry entries[] = {
      {"rad1A2B.tmp", week - 1min, false, true},
      {"rad3C4D.tmp", week + 1min, false, false},
      {"RAD1A2B.tmp", 30 * 24h, false, true},
      {"radio.txt", 8 * 24h, false, false},
      {"ra", 30 * 24h, false, true},
      {"rad_old", 30 * 24h, true, true},
      {"rad5.tmp", -24h, false, true},
      {".radhidden", 30 * 24h, false, true},
  };
  const fs::path temp = root_ / "tmp";
  const auto now = fs::file_time_type::clock::now();
  for (const auto& e : entries) {
    if (e.folder) {
      fs::create_directories(temp / e.name);
    } else {
      WriteFile(temp / e.name, "x");
    }
    fs::last_write_time(temp / e.name, now - e.age);
  }
  module2::SweepStaleTempFiles(platform::TempFolder());
  for (const auto& e : entries) EXPECT_EQ(fs::exists(temp / e.name), e.kept) << e.name;
}

TEST_F(FolderHelpers, NewTempPathNamesNoExistingFile) {
  const std::string temp = platform::TempFolder();
  EXPECT_EQ(temp, platform::posix::ToWindowsPath((root_ / "tmp").string()));
  std::vector<std::string> seen;
  for (int n = 0; n < 20; ++n) {
    const std::string path = module2::NewTempPath();
    ASSERT_EQ(module2::ParentFolder(path), temp);
    const std::string name = module2::FileNameOf(path);
    EXPECT_EQ(name.substr(0, 3), "rad");
    EXPECT_EQ(module2::ExtensionOf(name), "tmp");
    // The sweep of old package folders knows the program's folders by this form.
    EXPECT_TRUE(platform::IsFreshTempName(name)) << name;
    EXPECT_FALSE(platform::FileExists(path));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), path), 0);
    seen.push_back(path);
    WriteFile(platform::NativePath(path), "taken");  // the next call must avoid it
  }
}

// The sweep runs on the first call of a process and then at most once a
// minute, so a long update list does not sweep the folder for every line.
TEST_F(FolderHelpers, NewTempPathSweepsOnFirstCallOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path temp = root_ / "tmp";
  const auto old = fs::file_time_type::clock::now() - 10 * 24h;
  EXPECT_EXIT(
      {
        WriteFile(temp / "radA.tmp", "x");
        fs::last_write_time(temp / "radA.tmp", old);
        module2::NewTempPath();
        const bool first_swept = !fs::exists(temp / "radA.tmp");
        WriteFile(temp / "radB.tmp", "x");
        fs::last_write_time(temp / "radB.tmp", old);
        module2::NewTempPath();
        const bool second_kept = fs::exists(temp / "radB.tmp");
        std::exit(first_swept && second_kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
