#include <gtest/gtest.h>

#include <algorithm>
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
      // The text is kept; the folder is named as Windows names it, without
      // the trailing space.
      {"C:\\ a \\b", {" a", " a/b"}, "C:\\ a \\b"},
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

// TMPDIR that names no folder leaves no temporary folder: no path, no sweep,
// and the reason, never a path somewhere else.
TEST_F(FolderHelpers, NoTemporaryFolderMeansNoPathAndNoSweep) {
  WriteFile(root_ / "file", "x");
  const auto old = fs::file_time_type::clock::now() - 30 * 24h;
  WriteFile(root_ / "radio_old.txt", "x");
  fs::last_write_time(root_ / "radio_old.txt", old);
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  struct Case {
    std::string tmpdir;
    std::string reason;
  };
  const Case cases[] = {
      {(root_ / "file").string(), "Not a directory"},
      {(root_ / "missing").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    std::string folder = "untouched";
    const platform::Status found = platform::TempFolder(&folder);
    EXPECT_FALSE(found.ok()) << c.tmpdir;
    EXPECT_NE(found.reason().find(c.reason), std::string::npos) << found.reason();
    EXPECT_EQ(folder, "untouched");
    platform::Status status;
    EXPECT_EQ(module2::NewTempPath(nullptr, &status), "") << c.tmpdir;
    EXPECT_EQ(status.reason(), found.reason());
    module2::SweepStaleTempFiles("");
    module2::SweepStaleTempFiles(platform::TempFolder());
  }
  fs::current_path(before);
  EXPECT_TRUE(fs::exists(root_ / "radio_old.txt"));
  setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  platform::Status status;
  EXPECT_FALSE(module2::NewTempPath(nullptr, &status).empty());
  EXPECT_TRUE(status.ok());
}

// A folder that cannot be listed is a failure, not an empty folder.
TEST_F(FolderHelpers, AFolderThatCannotBeListedIsAFailure) {
  WriteFile(HostC("a/file.txt"), "x");
  fs::create_directories(HostC("empty"));
  struct Case {
    std::string folder;
    bool ok;
    std::size_t names;
  };
  const Case cases[] = {
      {"C:\\a", true, 1},         {"C:\\empty", true, 0},
      {"C:\\missing", false, 0},  {"C:\\a\\file.txt", false, 0},
      {"Q:\\unmapped", false, 0},
  };
  for (const auto& c : cases) {
    platform::Status status = platform::Status::Fail("not set");
    EXPECT_EQ(platform::ListNormalFiles(c.folder, "*.*", &status).size(), c.names) << c.folder;
    EXPECT_EQ(status.ok(), c.ok) << c.folder << ": " << status.reason();
    if (!c.ok) {
      EXPECT_NE(status.reason(), "not set");
    }
  }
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
        // The child ran the fixture's SetUp, and never runs its TearDown.
        fs::remove_all(root_);
        std::exit(first_swept && second_kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A name that Windows could not hold, joined to the temporary folder with a
// backslash, would name another file: the sweep leaves it and everything it
// seems to point at alone, and tells its observer.
TEST_F(FolderHelpers, SweepLeavesNamesWindowsCannotHoldAndWhatTheyPointAt) {
  struct Recorder : module2::FolderObserver {
    void FolderNotCreated(const std::string&, const std::string&) override {}
    void NameSkipped(const std::string&, const std::string& name) override {
      names.push_back(name);
    }
    std::vector<std::string> names;
  };
  const fs::path temp = root_ / "tmp" / "t";
  const fs::path outside = root_ / "tmp" / "x";  // what "t\rad\..\..\x" means in Windows form
  WriteFile(outside, "victim");
  WriteFile(temp / "rad.tmp", "victim");  // what "rad.tmp." and "rad.tmp " mean
  const std::vector<std::string> odd = {
      "rad\\..\\..\\x", "rad.tmp.", "rad.tmp ", "rad:x", "rad*",    "rad?",
      "rad\"",          "rad<",     "rad>",     "rad|",  "rad\x01", "rad\x1f",
  };
  const auto old = fs::file_time_type::clock::now() - 30 * 24h;
  for (const auto& name : odd) {
    WriteFile(temp / name, "odd");
    fs::last_write_time(temp / name, old);
  }
  Recorder recorder;
  module2::SweepStaleTempFiles(platform::posix::ToWindowsPath(temp.string()), &recorder);
  EXPECT_EQ(ReadFile(outside), "victim");
  EXPECT_EQ(ReadFile(temp / "rad.tmp"), "victim");
  for (const auto& name : odd) EXPECT_TRUE(fs::exists(temp / name)) << name;
  std::sort(recorder.names.begin(), recorder.names.end());
  std::vector<std::string> expected = odd;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(recorder.names, expected);
}

// The deletion of a listed entry reaches that entry only: not a file whose
// name differs in case, nor one that drops trailing dots.
TEST_F(FolderHelpers, RemoveListedFileRemovesExactlyTheListedEntry) {
  const fs::path dir = root_ / "c" / "d";
  WriteFile(dir / "Keep.txt", "k");
  WriteFile(dir / "gone.txt", "g");
  EXPECT_FALSE(platform::RemoveListedFile("C:\\d", "keep.txt"));
  EXPECT_FALSE(platform::RemoveListedFile("C:\\d", "Keep.txt."));
  EXPECT_FALSE(platform::RemoveListedFile("C:\\d", ".."));
  EXPECT_TRUE(fs::exists(dir / "Keep.txt"));
  EXPECT_TRUE(platform::RemoveListedFile("C:\\d", "gone.txt"));
  EXPECT_FALSE(fs::exists(dir / "gone.txt"));
}

// The listing hands over only names Windows could hold; the others come back
// apart, and the files stay.
TEST_F(FolderHelpers, ListingsSetApartNamesWindowsCannotHold) {
  const fs::path dir = root_ / "c" / "p";
  const std::vector<std::string> good = {"a.txt", "perché.txt", "x y", "[1].b", ".x.y"};
  const std::vector<std::string> bad = {"a\\b", "a:b", " ", "x. ."};
  for (const auto& name : good) WriteFile(dir / name, "g");
  for (const auto& name : bad) WriteFile(dir / name, "b");
  std::vector<std::string> unusable;
  auto names = platform::ListNormalFiles("C:\\p", "*.*", nullptr, &unusable);
  std::sort(names.begin(), names.end());
  std::sort(unusable.begin(), unusable.end());
  std::vector<std::string> listed = {"[1].b", "a.txt", "perché.txt", "x y"};  // ".x.y" is hidden
  std::vector<std::string> set_apart = bad;
  std::sort(listed.begin(), listed.end());
  std::sort(set_apart.begin(), set_apart.end());
  EXPECT_EQ(names, listed);
  EXPECT_EQ(unusable, set_apart);

  unusable.clear();
  std::vector<std::string> with_times;
  for (const auto& file : platform::ListFilesWithTimes("C:\\p", &unusable))
    with_times.push_back(file.name);
  EXPECT_EQ(with_times.size(), good.size());
  std::sort(unusable.begin(), unusable.end());
  EXPECT_EQ(unusable, set_apart);
  for (const auto& name : bad) EXPECT_TRUE(fs::exists(dir / name)) << name;
}
