// Tests of the Windows adapter's links (platform/win32/links.h) and of what
// keeping makes of them, run under Wine with the other adapter tests. Wine
// shows a Unix link to a folder as a folder holding a reparse point whose
// data it does not give, sets no reparse point, and says it made a symbolic
// link where it made nothing: none of that may pass for a kept link.

// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/durable_writes.h"
#include "platform/files.h"
#include "platform/win32/links.h"
#include "platform/win32/text.h"
#include "tests/wine/host_files.h"

namespace {

using host_files::WriteAll;
using platform::win32::FilePath;
using platform::win32::LinkData;
using platform::win32::Narrow;
using platform::win32::Widen;

void Put16(std::vector<unsigned char>* data, std::size_t at, unsigned value) {
  (*data)[at] = static_cast<unsigned char>(value);
  (*data)[at + 1] = static_cast<unsigned char>(value >> 8);
}

void Put32(std::vector<unsigned char>* data, std::size_t at, DWORD value) {
  Put16(data, at, value & 0xffff);
  Put16(data, at + 2, value >> 16);
}

// Reparse data as the file system gives it: the header, the offsets and
// lengths of the substitute and print names, a symbolic link's flags, the
// names one after the other.
LinkData Named(DWORD tag, const std::wstring& target, const std::wstring& print, DWORD flags,
               bool folder) {
  const bool symbolic = tag == IO_REPARSE_TAG_SYMLINK;
  const std::size_t names = symbolic ? 20 : 16;
  const std::size_t target_bytes = target.size() * 2, print_bytes = print.size() * 2;
  LinkData link;
  link.folder = folder;
  link.reparse.assign(names + target_bytes + print_bytes, 0);
  Put32(&link.reparse, 0, tag);
  Put16(&link.reparse, 4, static_cast<unsigned>(link.reparse.size() - 8));
  Put16(&link.reparse, 8, 0);
  Put16(&link.reparse, 10, static_cast<unsigned>(target_bytes));
  Put16(&link.reparse, 12, static_cast<unsigned>(target_bytes));
  Put16(&link.reparse, 14, static_cast<unsigned>(print_bytes));
  if (symbolic) Put32(&link.reparse, 16, flags);
  std::memcpy(link.reparse.data() + names, target.data(), target_bytes);
  std::memcpy(link.reparse.data() + names + target_bytes, print.data(), print_bytes);
  return link;
}

LinkData Symbolic(const std::wstring& target, const std::wstring& print, DWORD flags = 0,
                  bool folder = false) {
  return Named(IO_REPARSE_TAG_SYMLINK, target, print, flags, folder);
}

LinkData Junction(const std::wstring& target, const std::wstring& print) {
  return Named(IO_REPARSE_TAG_MOUNT_POINT, target, print, 0, true);
}

LinkData Raw(DWORD tag, std::vector<unsigned char> data) {
  LinkData link;
  link.reparse.assign(8, 0);
  Put32(&link.reparse, 0, tag);
  Put16(&link.reparse, 4, static_cast<unsigned>(data.size()));
  link.reparse.insert(link.reparse.end(), data.begin(), data.end());
  return link;
}

// Two links are the same one when the system would resolve them alike:
// their display names aside.
TEST(LinkDataTest, LinksAreTheSameByTagFlagsAndTargetOnly) {
  constexpr DWORD kWslLink = 0xA000001D;
  struct Case {
    const char* what;
    LinkData a, b;
    bool same;
  };
  const Case cases[] = {
      {"their display names aside", Symbolic(L"\\??\\C:\\a", L"C:\\a"),
       Symbolic(L"\\??\\C:\\a", L"altro"), true},
      {"another target", Symbolic(L"\\??\\C:\\a", L"C:\\a"), Symbolic(L"\\??\\C:\\b", L"C:\\a"),
       false},
      {"relative and absolute", Symbolic(L"a", L"a", SYMLINK_FLAG_RELATIVE), Symbolic(L"a", L"a"),
       false},
      {"a junction and a symbolic link to one folder", Junction(L"\\??\\C:\\a", L"C:\\a"),
       Symbolic(L"\\??\\C:\\a", L"C:\\a", 0, true), false},
      {"two junctions, one name", Junction(L"\\??\\C:\\a", L""), Junction(L"\\??\\C:\\a", L"x"),
       true},
      {"another kind, byte for byte", Raw(kWslLink, {1, 2, 3}), Raw(kWslLink, {1, 2, 3}), true},
      {"another kind, one byte apart", Raw(kWslLink, {1, 2, 3}), Raw(kWslLink, {1, 2, 4}), false},
      {"a symbolic link too short for its names", Raw(IO_REPARSE_TAG_SYMLINK, {0, 0, 40, 0}),
       Raw(IO_REPARSE_TAG_SYMLINK, {0, 0, 42, 0}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::win32::SameLink(c.a, c.b), c.same) << c.what;
    EXPECT_EQ(platform::win32::SameLink(c.b, c.a), c.same) << c.what << ", the other way";
  }
}

// A link stands for another name; the other reparse points mark files whose
// data is their own, only stored otherwise, which are kept as any file is.
TEST(LinkDataTest, OnlyTagsThatStandForANameAreLinks) {
  struct Case {
    DWORD tag;
    bool link;
  };
  const Case cases[] = {
      {IO_REPARSE_TAG_SYMLINK, true},
      {IO_REPARSE_TAG_MOUNT_POINT, true},
      {0xA000001D, true},   // a WSL symbolic link
      {0x80000017, false},  // a compressed file (WOF)
      {0x80000013, false},  // a deduplicated file
      {0x9000001A, false},  // a cloud placeholder
      {0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::win32::IsLinkTag(c.tag), c.link) << c.tag;
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = platform::TempFolder() + "\\nuvra-links-" + std::to_string(GetCurrentProcessId()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(CreateDirectoryW(Widen(dir_).c_str(), nullptr)) << dir_;
  }
  void TearDown() override { host_files::RemoveTree(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

  std::string dir_;
};

// A link is made only as what it was: one that reads back the same, or,
// where the system cannot make it (Wine sets no reparse point, and its
// CreateSymbolicLinkW makes nothing), a failure that leaves nothing behind.
TEST_F(LinkTest, ALinkIsMadeAsItWasOrNotAtAll) {
  WriteAll(Path("target.txt"), "target");
  ASSERT_TRUE(CreateDirectoryW(Widen(Path("target")).c_str(), nullptr));
  const std::wstring target = L"\\??\\" + Widen(Path("target"));
  struct Case {
    const char* name;
    LinkData link;
  };
  const Case cases[] = {
      {"file", Symbolic(target + L".txt", L"")},
      {"relative", Symbolic(L"target.txt", L"target.txt", SYMLINK_FLAG_RELATIVE)},
      {"folder", Symbolic(target, L"", 0, true)},
      {"junction", Junction(target, L"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = FilePath(Path(c.name));
    const platform::Status made = platform::win32::MakeLink(path, c.link);
    if (made) {
      LinkData back;
      const platform::Status read = platform::win32::ReadLink(path, &back);
      ASSERT_TRUE(read.ok()) << read.reason();
      EXPECT_TRUE(platform::win32::SameLink(back, c.link));
      EXPECT_EQ(back.folder, c.link.folder);
      EXPECT_EQ(platform::win32::ListedReparseTag(path), c.link.tag());
    } else {
      EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << made.reason();
    }
  }
  // Nothing made through a link, whatever happened: the targets are as they were.
  EXPECT_EQ(host_files::ReadAll(Path("target.txt")), "target");
  EXPECT_TRUE(host_files::Entries(Path("target")).empty());
}

// A plain file is no link: reading one fails, so that it is never taken for one.
TEST_F(LinkTest, AFileWithoutAReparsePointIsNoLink) {
  WriteAll(Path("plain"), "plain");
  LinkData link;
  EXPECT_FALSE(platform::win32::ReadLink(FilePath(Path("plain")), &link).ok());
  EXPECT_EQ(platform::win32::ListedReparseTag(FilePath(Path("plain"))), 0u);
}

// A link to a folder where a file is to be kept: refused, nothing kept and
// nothing written through it; the link stays. tests/wine/adapters.sh makes it
// (a Unix link, which Wine shows as a folder holding a reparse point) in the
// folder NUVRA_TEST_FIXTURES names, pointing to its folder "linked".
TEST_F(LinkTest, AFolderLinkIsNeitherKeptNorWrittenThrough) {
  wchar_t fixtures[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"NUVRA_TEST_FIXTURES", fixtures, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) GTEST_SKIP() << "no fixtures (run through adapters.sh)";
  const std::string folder = Narrow(fixtures, n);
  const std::string link = folder + "\\folder-link";
  const DWORD attributes = GetFileAttributesW(Widen(link).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << link;
  ASSERT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "Wine shows it as a link no more";

  platform::KeptAs how = platform::KeptAs::kCopy;
  const platform::Status kept = platform::KeepFile(link, Path("kept"), &how);
  EXPECT_FALSE(kept.ok());
  EXPECT_EQ(kept.reason(), platform::win32::kFolderLink);
  EXPECT_EQ(how, platform::KeptAs::kMissing);
  EXPECT_EQ(GetFileAttributesW(Widen(Path("kept")).c_str()), INVALID_FILE_ATTRIBUTES);

  WriteAll(Path("new"), "new");
  EXPECT_FALSE(platform::CopyFileReplacing(Path("new"), link).ok());
  EXPECT_EQ(GetFileAttributesW(Widen(link).c_str()), attributes);
  EXPECT_EQ(host_files::Entries(folder + "\\linked"), std::set<std::string>{"inside.txt"});
  EXPECT_EQ(host_files::ReadAll(folder + "\\linked\\inside.txt"), "inside");
}

}  // namespace
