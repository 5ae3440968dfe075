// The record of installed files: what it lets a run leave alone, and what
// it does not.
#include "run/installed_files.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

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

}  // namespace
