// The record of installed files: what it lets a run leave alone, and what
// it does not.
#include "run/installed_files.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/settings.h"
#include "platform/signature.h"
#include "tests/sandbox.h"

namespace {

constexpr const char* kTarget = "C:\\nuvra\\readme.txt";
constexpr const char* kText = "readme of release 1\n";

platform::Sha256Digest Digest(const std::string& text) {
  platform::Sha256 sha;
  sha.Update(text.data(), text.size());
  return sha.Finish();
}

std::uint32_t Crc(const std::string& text) { return libdeflate_crc32(0, text.data(), text.size()); }

class InstalledFilesTest : public Sandbox {
 protected:
  std::filesystem::path Host() const { return HostC("nuvra/readme.txt"); }
  // A record made by a run that installed kText, read back by the next run.
  InstalledFiles NextRun(const KnownContent& content) {
    WriteFile(Host(), kText);
    InstalledFiles first;
    first.Installed(kTarget, content);
    InstalledFiles next;
    next.ReadText(first.Text());
    return next;
  }
};

TEST_F(InstalledFilesTest, TellsWhatTheTargetHolds) {
  const std::string text = kText;
  const KnownContent by_sha{text.size(), Digest(text), std::nullopt};
  const KnownContent by_crc{text.size(), std::nullopt, Crc(text)};
  const KnownContent other_sha{text.size(), Digest("README OF RELEASE 1\n"), std::nullopt};
  const KnownContent other_crc{text.size(), std::nullopt, Crc("README OF RELEASE 1\n")};
  const KnownContent nothing{text.size(), std::nullopt, std::nullopt};
  struct Case {
    const char* what;
    KnownContent content;
    std::function<void(const std::filesystem::path&)> change;  // after the record
    bool holds;
  };
  const auto same_size_same_time = [](const std::filesystem::path& path) {
    const auto time = std::filesystem::last_write_time(path);
    Sandbox::WriteFile(path, "README OF RELEASE 1\n");
    std::filesystem::last_write_time(path, time);
  };
  const Case cases[] = {
      {"unchanged, by SHA-256", by_sha, nullptr, true},
      {"unchanged, by CRC-32", by_crc, nullptr, true},
      {"another SHA-256", other_sha, nullptr, false},
      {"another CRC-32", other_crc, nullptr, false},
      {"nothing to compare with", nothing, nullptr, false},
      {"changed to the same size and time", by_sha, same_size_same_time, false},
      {"changed, by CRC-32", by_crc, same_size_same_time, false},
      {"deleted", by_sha, [](const auto& path) { std::filesystem::remove(path); }, false},
      {"replaced by a folder", by_sha,
       [](const auto& path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       false},
      {"read-only", by_sha, [](const auto& path) { ASSERT_EQ(0, chmod(path.c_str(), 0444)); },
       false},
      {"a link to the same bytes", by_sha,
       [](const auto& path) {
         Sandbox::WriteFile(path.string() + ".real", kText);
         std::filesystem::remove(path);
         std::filesystem::create_symlink(path.string() + ".real", path);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Host().parent_path());
    InstalledFiles next = NextRun(c.content);
    if (c.change) c.change(Host());
    EXPECT_EQ(c.holds, next.Holds(kTarget, c.content));
    // Told by reading, the same.
    InstalledFiles fresh;
    EXPECT_EQ(c.holds, fresh.Holds(kTarget, c.content));
  }
}

TEST_F(InstalledFilesTest, ARecordAloneDecidesOnlyForTheFileItDescribes) {
  const std::string text = kText;
  const KnownContent by_sha{text.size(), Digest(text), std::nullopt};
  InstalledFiles next = NextRun(by_sha);
  // A record that says other bytes, for the very same file: the record is
  // believed while the file's facts are the ones it names...
  const std::string forged = [&] {
    std::string record = next.Text();
    const std::string mine = [&] {
      static const char kDigits[] = "0123456789abcdef";
      std::string hex;
      for (const auto byte : Digest(text)) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
      }
      return hex;
    }();
    const auto at = record.find(mine);
    EXPECT_NE(std::string::npos, at);
    record.replace(at, mine.size(), std::string(mine.size(), '0'));
    return record;
  }();
  InstalledFiles misled;
  misled.ReadText(forged);
  EXPECT_FALSE(misled.Holds(kTarget, by_sha));
  // ...and a record not understood is no record: the file is read.
  InstalledFiles garbled;
  garbled.ReadText("C:/NUVRA/README.TXT*x*y|**|" + std::string(3, '*'));
  EXPECT_TRUE(garbled.Holds(kTarget, by_sha));
}

// Every file is kept, however many the list installs: a record that left
// some out would have them read and digested again at every run.
TEST_F(InstalledFilesTest, KeepsEveryFileOfALargeList) {
  std::string text = std::string(kInstalledFilesHeader) + "\n";
  const std::string digest(64, 'a');
  for (int i = 0; i < 20000; ++i) {
    text += "C:/NUVRA/FILE" + std::to_string(100000 + i) + ".DAT\t3024\t" + std::to_string(i) +
            "\t2049\t" + std::to_string(7000 + i) + "\t" + std::to_string(i + 1) + "\t" + digest +
            "\tbeef\n";
  }
  InstalledFiles installed;
  installed.ReadText(text);
  EXPECT_EQ(text, installed.Text());
}

// The record lives in a file of the user's own state folder. What another
// user could have written there is no record; nor is a file of another form.
class InstalledFilesKeptTest : public InstalledFilesTest {
 public:
  std::filesystem::path Folder() const { return root_ / "state" / kInstalledFilesApplication; }
  std::filesystem::path File() const { return Folder() / kInstalledFilesRecord; }

 protected:
  void SetUp() override {
    InstalledFilesTest::SetUp();
    setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  }
  // A run that installs kText and saves its record.
  void FirstRun(const KnownContent& content) {
    WriteFile(Host(), kText);
    InstalledFiles first;
    platform::Status loaded;
    first.Load(&loaded);
    ASSERT_TRUE(loaded.ok()) << loaded.reason();
    first.Installed(kTarget, content);
    const platform::Status saved = first.Save();
    ASSERT_TRUE(saved.ok()) << saved.reason();
  }
};

TEST_F(InstalledFilesKeptTest, TrustsOnlyTheUsersOwnRecord) {
  const std::string text = kText;
  const KnownContent by_sha{text.size(), Digest(text), std::nullopt};
  struct Case {
    const char* what;
    std::function<void(const InstalledFilesKeptTest&)> change;  // after the first run
    bool read_ok;
    bool records;  // the first run's record is read back
  };
  const Case cases[] = {
      {"as the first run left it", nullptr, true, true},
      {"its file removed", [](const auto& t) { std::filesystem::remove(t.File()); }, true, false},
      {"its folder removed", [](const auto& t) { std::filesystem::remove_all(t.Folder()); }, true,
       false},
      {"its folder writable by others",
       [](const auto& t) { ASSERT_EQ(0, chmod(t.Folder().c_str(), 0777)); }, false, false},
      {"its folder another user's",
       [](const auto& t) { ASSERT_EQ(0, chown(t.Folder().c_str(), 65534, 65534)); }, false, false},
      {"its folder a link to the user's own folder",
       [](const auto& t) {
         std::filesystem::rename(t.Folder(), t.Folder().string() + ".real");
         std::filesystem::create_directory_symlink(t.Folder().string() + ".real", t.Folder());
       },
       false, false},
      {"another form of file",
       [](const auto& t) {
         Sandbox::WriteFile(t.File(), "[Settings]\nfileinstallati=C:/NUVRA/README.TXT\n");
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_ / "state");
    std::filesystem::remove_all(Host().parent_path());
    FirstRun(by_sha);
    if (c.change) c.change(*this);
    InstalledFiles next;
    platform::Status loaded;
    next.Load(&loaded);
    EXPECT_EQ(c.read_ok, loaded.ok()) << loaded.reason();
    EXPECT_EQ(c.records, next.Text() != std::string(kInstalledFilesHeader) + "\n");
    // Whatever the record, the file is told by what it holds.
    EXPECT_TRUE(next.Holds(kTarget, by_sha));
  }
}

TEST_F(InstalledFilesKeptTest, SavedOnlyWhenChangedAndWhole) {
  const std::string text = kText;
  const KnownContent by_sha{text.size(), Digest(text), std::nullopt};
  FirstRun(by_sha);
  struct stat folder {};
  ASSERT_EQ(0, stat(Folder().c_str(), &folder));
  EXPECT_EQ(0u, folder.st_mode & 077);
  const std::string saved = ReadFile(File());
  EXPECT_EQ(0u, saved.rfind(std::string(kInstalledFilesHeader) + "\nC:/NUVRA/README.TXT\t", 0));
  // A run that finds the file as recorded writes no record.
  ASSERT_TRUE(std::filesystem::remove(File()));
  InstalledFiles next;
  next.ReadText(saved);
  EXPECT_TRUE(next.Holds(kTarget, by_sha));
  ASSERT_TRUE(next.Save().ok());
  EXPECT_FALSE(std::filesystem::exists(File()));
}

// What the record tells of a target stands for the run until the run
// changes that target, or anything it cannot follow.
TEST_F(InstalledFilesTest, ADecisionStandsUntilTheRunChangesTheTarget) {
  const std::string text = kText;
  const KnownContent by_sha{text.size(), Digest(text), std::nullopt};
  const KnownContent other{text.size(), Digest("README OF RELEASE 1\n"), std::nullopt};
  struct Case {
    const char* what;
    std::function<void(InstalledFiles*)> run_change;
    bool holds;  // after the file changed behind the run's back
  };
  const Case cases[] = {
      {"nothing the run did", nullptr, true},
      {"the target changed by the run", [](InstalledFiles* f) { f->Changed(kTarget); }, false},
      {"another spelling of it changed",
       [](InstalledFiles* f) { f->Changed("c:\\NUVRA\\README.TXT"); }, false},
      {"a program run or an archive extracted", [](InstalledFiles* f) { f->ChangedAny(); }, false},
      {"the target installed", [](InstalledFiles* f) { f->Installed(kTarget, {}); }, false},
      {"the target installed under another spelling",
       [](InstalledFiles* f) { f->Installed("c:\\NUVRA\\README.TXT", {}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Host().parent_path());
    InstalledFiles next = NextRun(by_sha);
    ASSERT_TRUE(next.Holds(kTarget, by_sha));
    const auto time = std::filesystem::last_write_time(Host());
    WriteFile(Host(), "README OF RELEASE 1\n");
    std::filesystem::last_write_time(Host(), time);
    if (c.run_change) c.run_change(&next);
    EXPECT_EQ(c.holds, next.Holds(kTarget, by_sha));
    // Asked about other bytes, the target is looked at again.
    EXPECT_TRUE(next.Holds(kTarget, other));
  }
}

}  // namespace
