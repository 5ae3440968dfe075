// Tests of the Windows adapters, run under Wine on the x86_64 build. What the
// file-system adapter shares with the POSIX one is tested once, in
// tests/contract/filesystem_contract.cpp, linked into this program too. The
// program carries the same resources as setup_nuvra_zip.exe, and it doubles as
// the child program of the process and command-line tests (see main()).
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <commctrl.h>
#include <sddl.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "extraction/archive.h"
#include "formats/signing/package_signature.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "platform/ownership.h"
#include "platform/process.h"
#include "platform/program.h"
#include "platform/settings.h"
#include "platform/shell_link.h"
#include "platform/signature.h"
#include "platform/version_info.h"
#include "platform/win32/ownership.h"
#include "platform/win32/process.h"
#include "platform/win32/text.h"
#include "platform/window.h"
#include "tests/wine/host_files.h"

namespace {

using host_files::Entries;
using host_files::ReadAll;
using host_files::RemoveTree;
using host_files::WriteAll;
using platform::win32::ErrorText;
using platform::win32::Narrow;
using platform::win32::Widen;

// Path of the running program file. On success `n` is the length without the NUL, so exactly the
// path is converted. Tests copy the program from here to make child programs, and a child reports
// its own path through the same function, which lets the two be compared as text.
std::string ModulePath() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return Narrow(buffer, n);
}

// Listings are compared as sets, so no test depends on the order in which a folder's entries come.
std::set<std::string> Names(const std::vector<std::string>& names) {
  return std::set<std::string>(names.begin(), names.end());
}

// Gives an empty string for a variable that is unset, empty or too long. When the buffer is too
// small the system returns the size it needs, 520 or more here, and the upper check on `n` keeps
// that number from being used as a length.
std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
  return n > 0 && n < MAX_PATH * 2 ? std::wstring(value, n) : std::wstring();
}

// A fresh folder under the temporary folder, removed with its files after the test.
class TempDir : public ::testing::Test {
 protected:
  // The process id and the test's name keep the folders of two runs, and of two tests, apart.
  // CreateDirectoryW fails on a folder that already exists, so a test never starts among the
  // leftovers of another.
  void SetUp() override {
    dir_ = platform::TempFolder() + "\\nuvra-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(CreateDirectoryW(Widen(dir_).c_str(), nullptr)) << dir_;
  }
  // Runs after a failed assertion too. A test has to close its handles and leave this folder as
  // current directory before it ends, or Windows would not let the folder go.
  void TearDown() override { RemoveTree(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

  std::string dir_;
};

// --- File system ---------------------------------------------------------------

using FileSystemTest = TempDir;

// Hidden and system files and folders are left out, while a read-only file still counts as normal.
// The folder is named "folder.txt" so that its name alone would match the pattern.
TEST_F(FileSystemTest, ListsNormalFilesOnlyAndMatchesPatterns) {
  for (const char* name : {"a.txt", "b.nvup", "readonly.txt", "hidden.txt", "system.txt"}) {
    WriteAll(Path(name), "x");
  }
  // The attributes are set once every file has its content, since a read-only file could not be
  // opened for writing afterwards.
  ASSERT_TRUE(SetFileAttributesW(Widen(Path("hidden.txt")).c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW(Widen(Path("system.txt")).c_str(), FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileAttributesW(Widen(Path("readonly.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateDirectoryW(Widen(Path("folder.txt")).c_str(), nullptr));

  struct Case {
    const char* pattern;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"*.*", {"a.txt", "b.nvup", "readonly.txt"}},
      {"*", {"a.txt", "b.nvup", "readonly.txt"}},
      {"*.nvup", {"b.nvup"}},
      {"*.zip", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Names(platform::ListNormalFiles(dir_, c.pattern)), c.expected) << c.pattern;
  }
  EXPECT_TRUE(platform::ListNormalFiles(dir_ + "\\missing", "*.*").empty());
}

TEST_F(FileSystemTest, ListsEveryFileWithItsLastWriteTime) {
  WriteAll(Path("rad1.tmp"), "x");
  WriteAll(Path("hidden"), "x");
  ASSERT_TRUE(SetFileAttributesW(Widen(Path("hidden")).c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(CreateDirectoryW(Widen(Path("rad_folder")).c_str(), nullptr));

  // 2020-01-02 03:04:05 UTC.
  const ULONGLONG ticks = 132224078450000000ull;
  // A FILETIME carries its 64-bit count of 100-nanosecond steps in two halves, the low 32 bits
  // first.
  const FILETIME when = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // FILE_WRITE_ATTRIBUTES is all the access SetFileTime needs. The null pointers passed to it
  // leave the creation and last access times as they are.
  HANDLE h = CreateFileW(Widen(Path("rad1.tmp")).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
  CloseHandle(h);

  std::set<std::string> names;
  for (const auto& file : platform::ListFilesWithTimes(dir_)) {
    names.insert(file.name);
    if (file.name == "rad1.tmp") {
      // FILETIME counts from 1601, the adapter's time from 1970. 132224078450000000 steps are
      // 13222407845 seconds; less the 11644473600 seconds between the two epochs, that leaves
      // 1577934245.
      EXPECT_EQ(
          std::chrono::duration_cast<std::chrono::seconds>(file.last_modified.time_since_epoch())
              .count(),
          1577934245);
    }
  }
  // Unlike ListNormalFiles, this listing includes hidden files; folders are left out of both.
  EXPECT_EQ(names, (std::set<std::string>{"rad1.tmp", "hidden"}));
}

// A listed entry is deleted as listed: a trailing dot is not dropped on the
// way to another file.
TEST_F(FileSystemTest, RemovesExactlyTheListedEntry) {
  WriteAll(Path("keep.txt"), "x");
  WriteAll(Path("gone.txt"), "x");
  // Windows' usual path handling drops a trailing dot, so a plain delete of "keep.txt." would
  // remove keep.txt. The call has to fail here, and the next line shows the other file still in
  // place.
  EXPECT_FALSE(platform::RemoveListedFile(dir_, "keep.txt."));
  EXPECT_TRUE(platform::FileExists(Path("keep.txt")));
  EXPECT_TRUE(platform::RemoveListedFile(dir_, "gone.txt"));
  EXPECT_FALSE(platform::FileExists(Path("gone.txt")));
}

TEST_F(FileSystemTest, ListsEveryEntryOfAFolderWithItsKind) {
  WriteAll(Path("file.txt"), "x");
  WriteAll(Path("hidden"), "x");
  ASSERT_TRUE(SetFileAttributesW(Widen(Path("hidden")).c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(CreateDirectoryW(Widen(Path("sub")).c_str(), nullptr));
  WriteAll(Path("sub\\inner.txt"), "x");
  std::vector<platform::FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolder(dir_, &entries).ok());
  std::map<std::string, platform::EntryKind> kinds;
  // A map by name makes the order of the listing irrelevant. Since the whole map is compared, an
  // entry for "." or ".." would be a failure as well.
  for (const auto& entry : entries) kinds[entry.name] = entry.kind;
  EXPECT_EQ(kinds,
            (std::map<std::string, platform::EntryKind>{{"file.txt", platform::EntryKind::kFile},
                                                        {"hidden", platform::EntryKind::kFile},
                                                        {"sub", platform::EntryKind::kFolder}}));
  // `entries` still holds the three entries of the call before. The size of 1 shows that
  // ListFolder replaces the contents and does not add to them, and the failing call further down
  // must leave the vector empty.
  ASSERT_TRUE(platform::ListFolder(Path("sub"), &entries).ok());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "inner.txt");
  const platform::Status missing = platform::ListFolder(Path("missing"), &entries);
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(missing.reason().empty());
  EXPECT_TRUE(entries.empty());
}

// The hash and signature library as linked into the Windows program.
TEST(SignatureTest, HashesAndVerifiesAsLibsodiumDoes) {
  // SHA-256 of "abc" is a published test value, so the result is checked against the standard and
  // not against another run of the same library.
  platform::Sha256 hash;
  hash.Update("abc", 3);
  const platform::Sha256Digest digest = hash.Finish();
  EXPECT_EQ(HexText(digest.data(), digest.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 8032, test 2: a one-byte message.
  platform::PublicKey key{};
  platform::Signature signature{};
  ASSERT_TRUE(FromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
                      key.data(), key.size()));
  ASSERT_TRUE(
      FromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
              "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00",
              signature.data(), signature.size()));
  // Each refusal differs from the accepted case by a single bit: 0x73 for 0x72 in the message,
  // then 0x93 for 0x92 in the signature's first byte.
  EXPECT_TRUE(platform::VerifySignature("\x72", signature, key));
  EXPECT_FALSE(platform::VerifySignature("\x73", signature, key));
  signature[0] ^= 1;
  EXPECT_FALSE(platform::VerifySignature("\x72", signature, key));
}

// The two questions are not opposites: a missing path and an empty one are neither file nor
// folder. A folder is recognised with or without its trailing backslash.
TEST_F(FileSystemTest, TellsFilesFromFolders) {
  WriteAll(Path("file"), "x");
  struct Case {
    std::string path;
    bool file;
    bool folder;
  };
  const Case cases[] = {
      {Path("file"), true, false},     {dir_, false, true}, {dir_ + "\\", false, true},
      {Path("missing"), false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::FileExists(c.path), c.file) << c.path;
    EXPECT_EQ(platform::FolderExists(c.path), c.folder) << c.path;
  }
}

// A target held open without delete sharing cannot be replaced: the copy
// fails and the old target stays, with nothing left beside it.
TEST_F(FileSystemTest, FailedCopiesKeepAHeldTarget) {
  WriteAll(Path("source"), "new");
  WriteAll(Path("target"), "old");
  // Sharing only reading means that nobody else may open the file for writing or deletion while
  // this handle lives, and replacing a file needs one of these.
  HANDLE held = CreateFileW(Widen(Path("target")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  platform::Status busy = platform::CopyFileReplacing(Path("source"), Path("target"));
  CloseHandle(held);
  EXPECT_FALSE(busy.ok());

  EXPECT_EQ(ReadAll(Path("target")), "old");
  // The exact set of names shows that a failed copy also clears away any temporary file it made in
  // the target's folder.
  EXPECT_EQ(Entries(dir_), (std::set<std::string>{"source", "target"}));
}

// A file that another program holds open, without sharing the access a copy
// needs: the copy fails as "in use", which the run waits for. Other refusals,
// a folder where the target goes among them, do not.
TEST_F(FileSystemTest, CopiesMeetingAHeldFileSayItIsInUse) {
  enum Outcome { kCopied, kInUse, kRefused };
  struct Case {
    const char* what;
    const char* held;  // the file held open, or none
    DWORD share;       // what the holder shares
    bool target_folder;
    Outcome outcome;
  };
  // The share flags decide the outcome. A target has to be shared for deletion to be replaced, so
  // reading and writing together are not enough. A source is just read, so a holder that shares
  // reading does not stand in the way. A folder at the target's place is refused outright, since
  // waiting would not change it.
  const Case cases[] = {
      {"target opened without sharing", "target", 0, false, kInUse},
      {"target shared for reading and writing, not deleting", "target",
       FILE_SHARE_READ | FILE_SHARE_WRITE, false, kInUse},
      {"source opened without sharing", "source", 0, false, kInUse},
      {"source opened by a reader that shares reading", "source", FILE_SHARE_READ, false, kCopied},
      {"a folder where the target goes", nullptr, 0, true, kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are written anew in every round, because the copy that ends a round leaves "new"
    // in the target, and the check for "old" would then fail in the next.
    WriteAll(Path("source"), "new");
    if (c.target_folder) {
      // The target file left by the round before has to go first: a folder cannot be created under
      // the name of an existing file.
      DeleteFileW(Widen(Path("target")).c_str());
      ASSERT_TRUE(CreateDirectoryW(Widen(Path("target")).c_str(), nullptr));
    } else {
      WriteAll(Path("target"), "old");
    }
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.held != nullptr) {
      held = CreateFileW(Widen(Path(c.held)).c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING,
                         0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    const platform::Status status = platform::CopyFileReplacing(Path("source"), Path("target"));
    // The handle is closed before the checks, which read the target back and later repeat the
    // copy; both would meet the same sharing refusal while it is open.
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_EQ(status.ok(), c.outcome == kCopied) << status.reason();
    EXPECT_EQ(status.in_use(), c.outcome == kInUse) << status.reason();
    if (c.outcome != kCopied) {
      EXPECT_FALSE(status.reason().empty());
    }
    if (c.outcome == kInUse) {
      EXPECT_EQ(ReadAll(Path("target")), "old");
    }
    EXPECT_EQ(Entries(dir_), (std::set<std::string>{"source", "target"}));

    // There is no holder to let go in this case, so the repeated copy below does not apply. Taking
    // the folder away leaves the name free for the file of any case that follows.
    if (c.target_folder) {
      RemoveDirectoryW(Widen(Path("target")).c_str());
      continue;
    }
    // Once let go, the same copy goes through.
    const platform::Status again = platform::CopyFileReplacing(Path("source"), Path("target"));
    EXPECT_TRUE(again.ok()) << again.reason();
    EXPECT_EQ(ReadAll(Path("target")), "new");
  }
}

// The product may hold its own files open without sharing: keeping them
// must still work, the copy that follows being what waits.
TEST_F(FileSystemTest, KeptFilesAreHardLinksEvenWhileHeld) {
  WriteAll(Path("data"), "old");
  HANDLE held =
      CreateFileW(Widen(Path("data")).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Starts with the other value, so that kLink can only come from the call.
  platform::KeptAs how = platform::KeptAs::kCopy;
  const platform::Status kept = platform::KeepFile(Path("data"), Path("kept"), &how);
  CloseHandle(held);
  ASSERT_TRUE(kept.ok()) << kept.reason();
  EXPECT_EQ(how, platform::KeptAs::kLink);
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  // Fills `a` and `b` with the identity of the two names. Opening with no access rights at all is
  // enough to ask for a file's information.
  for (auto [name, info] : {std::pair{"data", &a}, std::pair{"kept", &b}}) {
    HANDLE h = CreateFileW(Widen(Path(name)).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    GetFileInformationByHandle(h, info);
    CloseHandle(h);
  }
  // Two names are one file when volume and 64-bit file index agree. Both names lie in the same
  // folder here, so the two halves of the index settle it; a copy would have an index of its own.
  EXPECT_EQ(a.nFileIndexLow, b.nFileIndexLow);
  EXPECT_EQ(a.nFileIndexHigh, b.nFileIndexHigh);
  EXPECT_EQ(ReadAll(Path("kept")), "old");
}

// Follows a folder through its life: made, hidden, refused for removal while it holds a file,
// removed once that file is gone. The refusal must leave the file inside untouched, so removal
// never works on a whole tree.
TEST_F(FileSystemTest, HiddenFoldersGoWhenEmpty) {
  ASSERT_TRUE(platform::CreateFolder(Path("keep")).ok());
  ASSERT_TRUE(platform::HideFolder(Path("keep")).ok());
  EXPECT_NE(GetFileAttributesW(Widen(Path("keep")).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  WriteAll(Path("keep\\x"), "x");
  EXPECT_FALSE(platform::RemoveEmptyFolder(Path("keep")).ok());
  EXPECT_TRUE(platform::FileExists(Path("keep\\x")));
  ASSERT_TRUE(platform::RemoveFile(Path("keep\\x")).ok());
  EXPECT_TRUE(platform::RemoveEmptyFolder(Path("keep")).ok());
  EXPECT_FALSE(platform::FolderExists(Path("keep")));
}

// The SIDs that an access list entry of `folder` lets write, delete or
// change it, in string form; "null" for a folder without an access list.
std::set<std::string> Writers(const std::string& folder, bool* is_protected) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::set<std::string> writers;
  // On success `acl` points into the memory of `descriptor`, so the list may be read only until
  // the LocalFree at the end and is not freed by itself. When the call fails, the function returns
  // before `is_protected` is written, so the caller has to give that a value.
  if (GetNamedSecurityInfoW(Widen(folder).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {"unreadable"};
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  *is_protected = (control & SE_DACL_PROTECTED) != 0;
  // A missing list is not an empty one: without a list Windows grants everyone full access, while
  // an empty list grants nobody any. The first is therefore reported as a writer named "null".
  if (!acl) writers.insert("null");
  for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) continue;
    // All kinds of entry begin with the same header, so the type can be read through this pointer
    // before it is known. Mask and SidStart are used only after the check has found an allowing
    // entry; a denying one gives nobody the right to write and is passed over.
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // On a folder, FILE_WRITE_DATA is the right to add files and FILE_APPEND_DATA the right to add
    // folders. WRITE_DAC counts too, as its holder could grant himself the rest. An entry for
    // plain reading has none of these bits and is skipped.
    if ((allowed->Mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | GENERIC_WRITE |
                          GENERIC_ALL)) == 0) {
      continue;
    }
    LPWSTR text = nullptr;
    // The SID is stored inside the entry itself and SidStart is its first word, so the address of
    // that field is the address of the SID. The text is allocated by the system and freed here.
    if (ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &text)) {
      writers.insert(Narrow(text));
      LocalFree(text);
    }
  }
  LocalFree(descriptor);
  return writers;
}

// The SID of the user this process runs as, in string form, or an empty string when it cannot be
// had. It serves both as an expected writer of the folder and as a building block of the SDDL
// texts.
std::string TokenUserText() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  // The call puts a TOKEN_USER and the SID it points to into this one buffer, so the SID is valid
  // as long as the buffer is. A SID takes at most 68 bytes, so 256 leaves room for both.
  BYTE buffer[256];
  DWORD size = 0;
  std::string text;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    LPWSTR sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
      text = Narrow(sid);
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

// The folder of kept runs: nobody but the user, SYSTEM and the
// Administrators may write in it, nor in what is made inside it. (Wine keeps
// no access list of its own on a file: it shows one made from the file's
// mode, so the list's other marks are not looked at here.)
TEST_F(FileSystemTest, AnOwnFolderLetsOnlyTheUserSystemAndAdministratorsWrite) {
  ASSERT_TRUE(platform::CreateOwnFolder(Path("own")).ok());
  bool is_protected = false;
  const std::set<std::string> allowed = {TokenUserText(), "S-1-5-18", "S-1-5-32-544"};
  // Checked in two directions: the user has to be among the writers, and no writer may be outside
  // the allowed three. SYSTEM and the Administrators may be absent without failing the test.
  const std::set<std::string> writers = Writers(Path("own"), &is_protected);
  EXPECT_TRUE(writers.count(TokenUserText())) << *writers.begin();
  for (const auto& writer : writers) EXPECT_TRUE(allowed.count(writer)) << writer;
  EXPECT_TRUE(platform::CheckOwnFolder(Path("own")).ok());
  // This folder is made with the ordinary CreateFolder, so it passes the check through what it
  // takes over from its parent, not through a list of its own.
  ASSERT_TRUE(platform::CreateFolder(Path("own\\run")).ok());
  const platform::Status inside = platform::CheckOwnFolder(Path("own\\run"));
  EXPECT_TRUE(inside.ok()) << inside.reason();
  // A link to it is no folder of the user's.
  if (CreateSymbolicLinkW(Widen(Path("link")).c_str(), Widen(Path("own")).c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY)) {
    // Reached only when the link could be made, which on Windows may need a privilege the user
    // lacks. The link leads to a folder that has just passed, so the refusal is due to the link
    // alone.
    EXPECT_FALSE(platform::CheckOwnFolder(Path("link")).ok());
  }
}

// The owners and access lists the adapter refuses, and those it takes, as
// Windows writes them (SDDL): another group that may change the folder or
// what is made in it is named in the reason.
TEST(OwnershipTest, OnlyTheUserSystemAndAdministratorsMayChangeAnOwnFolder) {
  struct Case {
    const char* what;
    std::wstring sddl;
    const char* refusal;  // "" when taken
  };
  const std::wstring user = Widen(TokenUserText());
  // In SDDL "O:" names the owner and "D:P" starts a list that is closed to inheritance. "A" allows
  // and "D" denies; "OICI" passes an entry on to files and folders made inside, and "IO" makes it
  // count for those alone. "FA" is full access.
  const std::wstring own = L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)";
  // Most rows add one entry to the accepted list `own`, so the verdict turns on that entry. In
  // "(A;;WD;;;WD)" the first WD is the right to change the list and the second is Everyone. The
  // creator owner is accepted because Windows puts the maker of each new item in its place, while
  // an inherit-only entry for the users is refused, as it would open what is made inside.
  const Case cases[] = {
      {"the user and SYSTEM", own, ""},
      {"and the Administrators", own + L"(A;OICI;FA;;;BA)", ""},
      {"users may read", own + L"(A;OICI;FR;;;BU)", ""},
      {"the creator owner, inherited only", own + L"(A;OICIIO;FA;;;CO)", ""},
      {"users denied writing", own + L"(D;OICI;FW;;;BU)", ""},
      {"authenticated users may change", own + L"(A;OICI;0x1301bf;;;AU)", "(S-1-5-11)"},
      {"users may add folders", own + L"(A;;0x4;;;BU)", "(S-1-5-32-545)"},
      {"users may change what is made inside", own + L"(A;OICIIO;FA;;;BU)", "(S-1-5-32-545)"},
      {"everyone may delete", own + L"(A;;SD;;;WD)", "(S-1-1-0)"},
      {"everyone may change the list", own + L"(A;;WD;;;WD)", "(S-1-1-0)"},
      {"everyone, generically", own + L"(A;;GA;;;WD)", "(S-1-1-0)"},
      {"owned by SYSTEM", L"O:SYD:P(A;OICI;FA;;;" + user + L")", "di un altro utente"},
      {"owned by the users", L"O:BUD:P(A;OICI;FA;;;" + user + L")", "di un altro utente"},
      {"no access list", L"O:" + user, "chiunque"},
  };
  for (const auto& c : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        c.sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        << c.what << ": " << ErrorText(GetLastError());
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    // Owner and list are pointers into the descriptor, so the judgement has to be made before it
    // is freed.
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const platform::Status status =
        platform::win32::JudgeOwnership(owner, present ? dacl : nullptr);
    LocalFree(descriptor);
    // An empty refusal means the row is to be accepted. The check after this one then holds
    // without a special case, because searching any text for "" finds it at position 0.
    EXPECT_EQ(status.ok(), *c.refusal == '\0') << c.what << ": " << status.reason();
    EXPECT_NE(status.reason().find(c.refusal), std::string::npos)
        << c.what << ": " << status.reason();
  }
}

// Neither operation forgives a repeat: removing a missing file and creating an existing folder
// both fail. Creating "b\c" without "b" fails as well and must not leave "b" behind, so callers
// have to build a path level by level.
TEST_F(FileSystemTest, RemovesFilesAndCreatesOneFolderLevel) {
  WriteAll(Path("file"), "x");
  EXPECT_TRUE(platform::RemoveFile(Path("file")).ok());
  EXPECT_FALSE(platform::FileExists(Path("file")));
  EXPECT_FALSE(platform::RemoveFile(Path("file")).ok());

  EXPECT_TRUE(platform::CreateFolder(Path("a")).ok());
  EXPECT_TRUE(platform::FolderExists(Path("a")));
  EXPECT_FALSE(platform::CreateFolder(Path("a")).ok());
  EXPECT_FALSE(platform::CreateFolder(Path("b\\c")).ok());
  EXPECT_FALSE(platform::FolderExists(Path("b")));
}

TEST_F(FileSystemTest, TemporaryFolderAndNames) {
  const std::string temp = platform::TempFolder();
  ASSERT_FALSE(temp.empty());
  // Callers append a backslash and a name to this folder, as SetUp does, so it must come without
  // one of its own.
  EXPECT_NE(temp.back(), '\\');
  EXPECT_TRUE(platform::FolderExists(temp));

  const std::regex form("rad[0-9A-F]{5}\\.tmp");
  std::set<std::string> drawn;
  // Five hexadecimal digits give 1048576 names, so two draws may well agree now and then. The test
  // asks only for more than one different name among twenty, which a generator stuck on one value
  // fails.
  for (int i = 0; i < 20; ++i) {
    const std::string name = platform::NewTempName();
    EXPECT_TRUE(std::regex_match(name, form)) << name;
    drawn.insert(name);
  }
  EXPECT_GT(drawn.size(), 1u);
}

TEST_F(FileSystemTest, ReadsSequentially) {
  // With a 4096-byte buffer this takes 24 full reads and a last one of 1696 bytes. The last byte
  // differs from the rest, so data cut short or repeated at the end does not pass.
  std::string big(100000, 'x');
  big[99999] = 'y';
  WriteAll(Path("big"), big);
  platform::Status status;
  auto in = platform::OpenForReading(Path("big"), &status);
  ASSERT_TRUE(in);
  std::string got;
  char buffer[4096];
  for (std::ptrdiff_t n; (n = in->Read(buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  EXPECT_EQ(got, big);
  // The end stays the end: a further read gives 0 again.
  EXPECT_EQ(in->Read(buffer, sizeof buffer), 0);

  EXPECT_FALSE(platform::OpenForReading(Path("missing"), &status));
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(status.reason().empty());
}

// Wine does not enforce MAX_PATH, so a long path works there in any form;
// what is checked here is the form the adapter gives the file functions, as
// Windows documents it for paths beyond the limit: "\\?\" before a full,
// normalised drive path, "\\?\UNC\" in place of a server path's "\\".
TEST(LongPathTest, PathsBeyondThePlainLimitTakeTheExtendedForm) {
  const std::string deep = std::string(300, 'd');
  struct Case {
    std::string path;
    std::wstring expected;
  };
  // "C:\" is three characters, so the second row is one short of kPlainPathLimit and stays plain,
  // while the third reaches it exactly and takes the prefix. Windows does not tidy a path behind
  // "\\?\", so slashes, "." and ".." have to be resolved before it is added. A path that already
  // has the prefix is passed on as it is, ".." included.
  const Case cases[] = {
      {"C:\\short\\name.txt", L"C:\\short\\name.txt"},
      {"C:\\" + std::string(platform::win32::kPlainPathLimit - 4, 'a'),
       Widen("C:\\" + std::string(platform::win32::kPlainPathLimit - 4, 'a'))},
      {"C:\\" + std::string(platform::win32::kPlainPathLimit - 3, 'a'),
       Widen("\\\\?\\C:\\" + std::string(platform::win32::kPlainPathLimit - 3, 'a'))},
      {"C:\\nuvra\\" + deep + "\\x.txt", Widen("\\\\?\\C:\\nuvra\\" + deep + "\\x.txt")},
      {"C:\\nuvra/" + deep + "\\skip\\..\\.\\x.txt",
       Widen("\\\\?\\C:\\nuvra\\" + deep + "\\x.txt")},
      {"\\\\server\\share\\" + deep, Widen("\\\\?\\UNC\\server\\share\\" + deep)},
      {"\\\\?\\C:\\" + deep + "\\..", Widen("\\\\?\\C:\\" + deep + "\\..")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::win32::FilePath(c.path), c.expected) << c.path.substr(0, 40);
  }
}

// Every file operation of the adapter on a tree deeper than MAX_PATH.
TEST_F(FileSystemTest, FilesBeyondMaxPathAreMadeReadListedAndRemoved) {
  std::string folder = dir_;
  // Each level adds 61 characters, well under the 255 a single name may have, until the folder's
  // path alone is longer than MAX_PATH. CreateFolder makes one level at a time, so each call has
  // its parent ready.
  while (folder.size() <= MAX_PATH) {
    folder += "\\" + std::string(60, 'p');
    ASSERT_TRUE(platform::CreateFolder(folder).ok()) << folder.size();
  }
  ASSERT_TRUE(platform::FolderExists(folder));
  WriteAll(Path("source"), "deep data");
  const std::string file = folder + "\\copied.txt";
  ASSERT_GT(file.size(), static_cast<std::size_t>(MAX_PATH));
  ASSERT_TRUE(platform::CopyFileReplacing(Path("source"), file).ok());
  EXPECT_TRUE(platform::FileExists(file));
  ASSERT_TRUE(platform::AppendToFile(file, " and more").ok());
  platform::Status status;
  auto in = platform::OpenForReading(file, &status);
  ASSERT_TRUE(in) << status.reason();
  char buffer[64];
  const std::ptrdiff_t n = in->Read(buffer, sizeof buffer);
  // Closes the file, since an open reader could keep it from being removed further down. The
  // writer below is let go for the same reason before its folder is listed and emptied.
  in.reset();
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "deep data and more");
  auto writer = platform::BeginAtomicWrite(folder + "\\written.txt", &status);
  ASSERT_TRUE(writer) << status.reason();
  ASSERT_TRUE(writer->Write("w", 1).ok());
  ASSERT_TRUE(writer->Commit().ok());
  writer.reset();
  // Two names and no third: the atomic write leaves nothing of its own beside the committed file.
  EXPECT_EQ(Names(platform::ListNormalFiles(folder, "*.*", &status)),
            (std::set<std::string>{"copied.txt", "written.txt"}));
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(platform::ListFilesWithTimes(folder).size(), 2u);
  EXPECT_TRUE(platform::RemoveFile(file).ok());
  EXPECT_FALSE(platform::FileExists(file));
  // The test's own clean-up cannot reach this deep.
  EXPECT_TRUE(platform::RemoveFile(folder + "\\written.txt").ok());
  // Goes from the deepest level upwards, because RemoveDirectoryW takes empty folders only.
  // Cutting the path at its last backslash gives the parent, and the loop stops at the test's own
  // folder, which TearDown removes.
  while (folder != dir_) {
    EXPECT_TRUE(RemoveDirectoryW(platform::win32::FilePath(folder).c_str()));
    folder.resize(folder.find_last_of('\\'));
  }
}

// A copy never carries the read-only attribute (CopyFile does: a file from
// a CD would block its later updates); a target that is read-only stays and
// the replacement fails as Windows' own does (Wine would replace it).
TEST_F(FileSystemTest, CopiesAreNeverReadOnlyAndReadOnlyTargetsStay) {
  WriteAll(Path("from cd.txt"), "cd");
  ASSERT_TRUE(SetFileAttributesW(Widen(Path("from cd.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(platform::CopyFileReplacing(Path("from cd.txt"), Path("copy.txt")).ok());
  EXPECT_EQ(GetFileAttributesW(Widen(Path("copy.txt")).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // The copy can be replaced by the next update.
  ASSERT_TRUE(platform::CopyFileReplacing(Path("from cd.txt"), Path("copy.txt")).ok());
  EXPECT_EQ(ReadAll(Path("copy.txt")), "cd");

  WriteAll(Path("kept.txt"), "user's");
  ASSERT_TRUE(SetFileAttributesW(Widen(Path("kept.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
  // The reason must be exactly the system's text for access denied, as the user will read it. The
  // source is read-only as in the copies above that succeeded, so the refusal comes from the
  // target.
  const platform::Status copied =
      platform::CopyFileReplacing(Path("from cd.txt"), Path("kept.txt"));
  EXPECT_FALSE(copied.ok());
  EXPECT_EQ(copied.reason(), ErrorText(ERROR_ACCESS_DENIED));
  platform::Status status;
  // Starting the write succeeds although the target is read-only; the refusal comes at Commit,
  // when the target would be replaced. Letting the writer go must then also remove what it had
  // written, which the final list of names shows.
  auto writer = platform::BeginAtomicWrite(Path("kept.txt"), &status);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Write("new", 3).ok());
  EXPECT_EQ(writer->Commit().reason(), ErrorText(ERROR_ACCESS_DENIED));
  writer.reset();
  EXPECT_EQ(ReadAll(Path("kept.txt")), "user's");
  EXPECT_NE(GetFileAttributesW(Widen(Path("kept.txt")).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(Entries(dir_), (std::set<std::string>{"from cd.txt", "copy.txt", "kept.txt"}));
}

// A folder that cannot be listed is a failure, not an empty folder.
TEST_F(FileSystemTest, AFolderThatCannotBeListedIsAFailure) {
  WriteAll(Path("file.txt"), "x");
  ASSERT_TRUE(CreateDirectoryW(Widen(Path("empty")).c_str(), nullptr));
  struct Case {
    std::string folder;
    std::string pattern;
    bool ok;
  };
  const Case cases[] = {
      {dir_, "*.*", true},
      {dir_, "*.nvup", true},  // nothing matches: an empty listing
      {Path("empty"), "*.*", true},
      {Path("missing"), "*.*", false},
      {Path("missing\\deeper"), "*.*", false},
      {Path("file.txt"), "*.*", false},
      {"", "*.*", false},  // never the root of the current drive
  };
  for (const auto& c : cases) {
    // Begins as a failure with a known text, so both outcomes have to be written by the call: a
    // success must clear it, and a failure must bring a reason of its own.
    platform::Status status = platform::Status::Fail("not set");
    platform::ListNormalFiles(c.folder, c.pattern, &status);
    EXPECT_EQ(status.ok(), c.ok) << c.folder << " " << c.pattern << ": " << status.reason();
    if (!c.ok) {
      EXPECT_FALSE(status.reason().empty()) << c.folder;
      EXPECT_NE(status.reason(), "not set") << c.folder;
    }
  }
}

// GetTempPathW gives at most MAX_PATH + 1 characters; a TMP beyond that, or
// one that names no folder, leaves no temporary folder at all, never an
// empty path that would be the root of the drive.
TEST_F(FileSystemTest, ATemporaryFolderThatCannotBeHadIsAFailure) {
  // The variables belong to the whole process, and every TempDir test asks for the temporary
  // folder in SetUp, so the old values are kept here and put back at the end.
  const std::wstring tmp = Environment(L"TMP"), temp = Environment(L"TEMP");
  WriteAll(Path("file"), "x");
  struct Case {
    std::string value;
    bool ok;
  };
  // A trailing backslash is dropped, so both forms of `dir_` give the same folder. The third value
  // is 308 characters long, beyond the 261 the system call can give.
  const Case cases[] = {
      {dir_, true},
      {dir_ + "\\", true},
      {"C:\\" + std::string(305, 't'), false},
      {Path("missing"), false},
      {Path("file"), false},
  };
  for (const auto& c : cases) {
    // Both are set because GetTempPathW looks at TMP first and at TEMP next; a good value left in
    // either would hide the case being tried.
    SetEnvironmentVariableW(L"TMP", Widen(c.value).c_str());
    SetEnvironmentVariableW(L"TEMP", Widen(c.value).c_str());
    // On failure the form with a parameter must leave the caller's text alone, while the form
    // without one gives an empty string.
    std::string folder = "untouched";
    const platform::Status status = platform::TempFolder(&folder);
    EXPECT_EQ(status.ok(), c.ok) << c.value.substr(0, 40) << ": " << status.reason();
    EXPECT_EQ(folder, c.ok ? dir_ : "untouched") << c.value.substr(0, 40);
    EXPECT_EQ(platform::TempFolder(), c.ok ? dir_ : "") << c.value.substr(0, 40);
  }
  // A null value removes the variable. Environment gives an empty text for an unset variable, so
  // one that was not there before is taken away again and not left behind empty.
  SetEnvironmentVariableW(L"TMP", tmp.empty() ? nullptr : tmp.c_str());
  SetEnvironmentVariableW(L"TEMP", temp.empty() ? nullptr : temp.c_str());
}

// Appending to a log on a disk that fills up: the reason is the one of the
// write that failed (ERROR_DISK_FULL), never a stale error code.
TEST(LogTest, AWriteThatDoesNotFitSaysTheDiskIsFull) {
  const std::string folder = Narrow(Environment(L"NUVRA_TEST_FULL_DISK"));
  if (folder.empty()) GTEST_SKIP() << "no small file system (run through adapters.sh)";
  const std::string log = folder + "\\run.log";
  SetLastError(ERROR_FILE_NOT_FOUND);  // a stale code that must not come back
  // The 200000 bytes have to be more than the small file system can take; with more free space
  // than that, the write would succeed and the test would fail.
  const platform::Status status = platform::AppendToFile(log, std::string(200000, 'x'));
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.reason(), ErrorText(ERROR_DISK_FULL));
  // Whatever part of the log did fit is removed, so that the disk is not left full for the next
  // run.
  DeleteFileW(Widen(log).c_str());
}

TEST(TextTest, ConvertsTheAnsiCodePageAndKeepsPathsAsTheyAre) {
  // The expected bytes hold for code page 1252 alone, where 0xE8 is "è" and 0x80 the euro sign; in
  // UTF-8 they become C3 A8 and E2 82 AC. Under another code page the same input is different
  // text.
  if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << GetACP();
  EXPECT_EQ(platform::AnsiToUtf8("caff\xE8 \x80"), "caff\xC3\xA8 \xE2\x82\xAC");
  EXPECT_EQ(platform::AnsiToUtf8(""), "");
  EXPECT_EQ(platform::NativePath("C:\\a b\\c"), "C:\\a b\\c");
  const std::string long_path = "C:\\" + std::string(300, 'n');
  EXPECT_EQ(platform::NativePath(long_path), "\\\\?\\" + long_path);
}

// --- Archives (libzip with the Windows crypto backend) -----------------------

// Archives written by 7-Zip (AES-256) and Info-ZIP (traditional encryption),
// made by tests/wine/adapters.sh in the folder NUVRA_TEST_FIXTURES names.
using ArchiveTest = TempDir;

TEST_F(ArchiveTest, ExtractsEncryptedArchivesOfIndependentTools) {
  wchar_t fixtures[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"NUVRA_TEST_FIXTURES", fixtures, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) GTEST_SKIP() << "no fixtures (run through adapters.sh)";
  const std::string folder = Narrow(fixtures, n);
  const std::string expected_big = ReadAll(folder + "\\big.bin");
  // Makes sure the reference file was really read. Without this, a missing fixture could end in
  // comparing one empty text with another.
  ASSERT_EQ(expected_big.size(), 300000u);

  for (const char* name : {"aes256.zip", "aes128.zip", "zipcrypto.zip"}) {
    SCOPED_TRACE(name);
    const std::string destination = Path(name) + ".out";
    extraction::ArchiveExtractor extractor;
    extractor.SetPassword("segreto1");
    ASSERT_TRUE(extractor.Extract(folder + "\\" + name, "*", destination, "-o"))
        << extractor.last_error().reason;
    EXPECT_EQ(ReadAll(destination + "\\nuvraagglist.txt"), "a.txt,C:\\x\r\n");
    EXPECT_EQ(ReadAll(destination + "\\sub dir\\big.bin"), expected_big);

    // A new extractor for the wrong password, so nothing carries over from the good run. The
    // failure must not be marked as one of writing, since the archive or password is at fault and
    // not the disk, and the encrypted entry must not appear under its name.
    extraction::ArchiveExtractor wrong;
    wrong.SetPassword("sbagliata");
    EXPECT_FALSE(wrong.Extract(folder + "\\" + name, "*", Path("wrong"), "-o"));
    EXPECT_FALSE(wrong.last_error().write_failure);
    EXPECT_FALSE(platform::FileExists(Path("wrong\\sub dir\\big.bin")));
  }

  // Altered data: the authentication code refuses it, and nothing of the
  // altered entry is put in place.
  extraction::ArchiveExtractor altered;
  altered.SetPassword("segreto1");
  EXPECT_FALSE(altered.Extract(folder + "\\aes256-altered.zip", "*", Path("altered"), "-o"));
  EXPECT_FALSE(altered.last_error().write_failure);
  EXPECT_FALSE(platform::FileExists(Path("altered\\sub dir\\big.bin")));
}

// --- Settings ------------------------------------------------------------------

class SettingsTest : public ::testing::Test {
 protected:
  // The place where Visual Basic keeps the settings of a program: application, then section, as
  // subkeys of the user's hive. ReadSetting is given these two parts and the value's name, so the
  // tests write straight into the registry what it should find.
  static constexpr const wchar_t* kKey =
      L"Software\\VB and VBA Program Settings\\NuvraAdapterTest\\Settings";
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_,
                              nullptr),
              ERROR_SUCCESS);
  }
  // Deletes the whole application key and not just the section, so each test begins without values
  // from another. The handle is closed first.
  void TearDown() override {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VB and VBA Program Settings\\NuvraAdapterTest");
  }
  // Stores raw bytes under any type; `size` is in bytes and includes the terminating NUL only when
  // the caller counts it. That freedom lets the tests store texts without a NUL or with an odd
  // length.
  void Set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  HKEY key_ = nullptr;
};

TEST_F(SettingsTest, ReadsTextValuesAndFallsBackToTheDefault) {
  const std::wstring path = L"D:\\dati \u00e8\\archivio.mdb";
  // The size is in bytes: a wchar_t takes two on Windows, and the added one is the NUL. The empty
  // text below is thus 2 bytes, and "abc" in 6 bytes has no room for a NUL.
  Set(L"archivio", REG_SZ, path.c_str(), static_cast<DWORD>((path.size() + 1) * 2));
  Set(L"empty", REG_SZ, L"", 2);
  const DWORD number = 5;
  Set(L"number", REG_DWORD, &number, sizeof number);
  // Stored without its terminating NUL.
  Set(L"unterminated", REG_SZ, L"abc", 6);

  struct Case {
    const char* application;
    const char* key;
    std::string expected;
  };
  // Value names are found whatever their case. An empty text is a value in its own right and does
  // not turn into the default, which stands in for a missing value, a missing application or a
  // number.
  const Case cases[] = {
      {"NuvraAdapterTest", "archivio", "D:\\dati \xC3\xA8\\archivio.mdb"},
      {"NuvraAdapterTest", "ARCHIVIO", "D:\\dati \xC3\xA8\\archivio.mdb"},
      {"NuvraAdapterTest", "empty", ""},
      {"NuvraAdapterTest", "unterminated", "abc"},
      {"NuvraAdapterTest", "number", "default"},
      {"NuvraAdapterTest", "missing", "default"},
      {"NuvraNoSuchApplication", "archivio", "default"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ReadSetting(c.application, "Settings", c.key, "default"), c.expected)
        << c.application << " " << c.key;
  }
  EXPECT_EQ(platform::ReadSetting("NuvraAdapterTest", "Other", "archivio", "d"), "d");
}

// Text of either kind is read, REG_EXPAND_SZ expanded, a REG_SZ of an odd
// number of bytes read whole; any other type is a failure naming the value,
// never the default.
TEST_F(SettingsTest, ValuesOfOtherTypesAreFailuresThatNameTheValue) {
  // The expansion uses the environment of this process, so the variable must exist while the value
  // is read. It is removed at the end of the test.
  SetEnvironmentVariableW(L"NUVRA_TEST_DRIVE", L"E:");
  const std::wstring expand = L"%NUVRA_TEST_DRIVE%\\dati\\x.mdb";
  Set(L"expand", REG_EXPAND_SZ, expand.c_str(), static_cast<DWORD>((expand.size() + 1) * 2));
  // "D:\x.mdb" and one stray byte: 17 bytes, no NUL.
  Set(L"odd", REG_SZ, "D\0:\0\\\0x\0.\0m\0d\0b\0!", 17);
  Set(L"text", REG_SZ, L"C:\\a\\b.mdb", 22);
  const DWORD number = 5;
  Set(L"dword", REG_DWORD, &number, sizeof number);
  Set(L"multi", REG_MULTI_SZ, L"C:\\a\0C:\\b\0", 16);
  Set(L"binary", REG_BINARY, "\1\2", 2);

  struct Case {
    const char* key;
    bool ok;
    std::string value;  // or a piece of the reason
  };
  const Case cases[] = {
      {"expand", true, "E:\\dati\\x.mdb"}, {"odd", true, "D:\\x.mdb"},
      {"text", true, "C:\\a\\b.mdb"},      {"missing", true, "default"},
      {"dword", false, "REG_DWORD"},       {"multi", false, "REG_MULTI_SZ"},
      {"binary", false, "REG_BINARY"},
  };
  for (const auto& c : cases) {
    platform::Status status;
    const std::string value =
        platform::ReadSetting("NuvraAdapterTest", "Settings", c.key, "default", &status);
    EXPECT_EQ(status.ok(), c.ok) << c.key << ": " << status.reason();
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.key;
      EXPECT_EQ(platform::ReadSetting("NuvraAdapterTest", "Settings", c.key, "default"), c.value);
    } else {
      EXPECT_EQ(value, "default") << c.key;
      EXPECT_NE(status.reason().find(c.value), std::string::npos) << status.reason();
      // The name is looked for with its quotes, so a key that merely occurs inside another word of
      // the reason does not count.
      EXPECT_NE(status.reason().find(std::string("\"") + c.key + "\""), std::string::npos)
          << status.reason();
    }
  }
  SetEnvironmentVariableW(L"NUVRA_TEST_DRIVE", nullptr);
}

// --- Program facts and processes -------------------------------------------------

TEST(ProgramTest, FolderVersionAndCopyrightComeFromTheProgramFile) {
  const std::string module = ModulePath();
  EXPECT_EQ(platform::ProgramFolder(), module.substr(0, module.find_last_of('\\')));
  const platform::ProgramVersion version = platform::ProgramVersionNumbers();
  EXPECT_EQ(version.major, NUVRA_VERSION_MAJOR);
  EXPECT_EQ(version.minor, NUVRA_VERSION_MINOR);
  EXPECT_EQ(version.revision, NUVRA_VERSION_REVISION);
  EXPECT_EQ(platform::LegalCopyright(), NUVRA_COPYRIGHT);
  // This name is fixed, whatever file the program was started from, while ProgramFileName in the
  // next line follows the actual file.
  EXPECT_EQ(platform::NativeProgramFileName(), "setup_nuvra_zip.exe");
  EXPECT_EQ(platform::ProgramFileName(), module.substr(module.find_last_of('\\') + 1));
}

// Lets tests start this same program as a child. The child learns its task from the NUVRA_TEST_
// variables, which it inherits, so a test sets them before the start and clears them afterwards;
// main() hands over to RunChildMode before any test could run. A child left without a mode would
// run the whole test program again.
class ChildTest : public TempDir {
 protected:
  // Starts this program with `command_line` (its own path stands at %s) and
  // waits; gives the exit code.
  DWORD Start(const std::wstring& application, std::wstring command_line,
              const std::wstring& directory = L"") {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, so it is given the string's own buffer, with
    // an explicit NUL at the end, and never a constant.
    command_line.push_back(L'\0');
    // The program file is passed apart from the command line, so the first token of the line can
    // be any text, even a program that does not exist. An EXPECT is used because an ASSERT cannot
    // stand in a function that returns a value.
    EXPECT_TRUE(CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, directory.empty() ? nullptr : directory.c_str(), &si, &pi));
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
  }
};

TEST_F(ChildTest, CommandLineIsWhatFollowsTheProgramToken) {
  const std::wstring self = Widen(ModulePath());
  const std::string out = Path("args.txt");
  SetEnvironmentVariableW(L"NUVRA_TEST_OUTPUT", Widen(out).c_str());
  struct Case {
    std::wstring command_line;
    std::string expected;
  };
  // The program token ends at its closing quote, even with no blank after it, or at the first
  // blank or tab when it is not quoted. The blanks that follow are dropped, and everything after
  // them is kept as typed, trailing blank and quotes included. A quote that never closes takes in
  // the whole line and leaves nothing.
  const Case cases[] = {
      {L"\"C:\\some where\\setup_nuvra_zip.exe\" /?", "/?"},
      {L"\"C:\\x.exe\"/?", "/?"},
      {L"setup_nuvra_zip.exe   a/?b  c ", "a/?b  c "},
      {L"setup_nuvra_zip.exe\t\"/LOG=C:\\my logs\\x.log\"", "\"/LOG=C:\\my logs\\x.log\""},
      {L"setup_nuvra_zip.exe", ""},
      {L"\"unterminated quote /?", ""},
  };
  for (const auto& c : cases) {
    // Without this, a child that wrote nothing would be judged by the output of the round before.
    DeleteFileW(Widen(out).c_str());
    SetEnvironmentVariableW(L"NUVRA_TEST_MODE", L"command-line");
    Start(self, c.command_line);
    EXPECT_EQ(ReadAll(out), c.expected) << Narrow(c.command_line);
  }
  SetEnvironmentVariableW(L"NUVRA_TEST_MODE", nullptr);
  SetEnvironmentVariableW(L"NUVRA_TEST_OUTPUT", nullptr);
}

TEST_F(ChildTest, RunsAProgramWithItsWindowShownNormallyAndGivesItsExitCode) {
  // The child sits in a folder whose name has a space; a program at the
  // shorter path before the space must not be the one started.
  ASSERT_TRUE(CreateDirectoryW(Widen(Path("my programs")).c_str(), nullptr));
  const std::string child = Path("my programs\\child.exe");
  ASSERT_TRUE(CopyFileW(Widen(ModulePath()).c_str(), Widen(child).c_str(), FALSE));
  // If the child's path went to CreateProcess unquoted and without a separate program name,
  // Windows would try "...\my.exe" before "...\my programs\child.exe". This copy makes such a
  // mistake visible, as the child would then report the path of my.exe.
  ASSERT_TRUE(CopyFileW(Widen(ModulePath()).c_str(), Widen(Path("my.exe")).c_str(), FALSE));

  const std::string out = Path("child.txt");
  SetEnvironmentVariableW(L"NUVRA_TEST_MODE", L"child");
  SetEnvironmentVariableW(L"NUVRA_TEST_OUTPUT", Widen(out).c_str());
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  // The child has to start in the current folder of this program, so that is moved to a known
  // place for the call. It is moved back right after, because a folder that is some process's
  // current one cannot be removed by TearDown.
  SetCurrentDirectoryW(Widen(dir_).c_str());
  const int code = platform::RunProgramAndWait(child);
  SetCurrentDirectoryW(cwd);
  SetEnvironmentVariableW(L"NUVRA_TEST_MODE", nullptr);
  SetEnvironmentVariableW(L"NUVRA_TEST_OUTPUT", nullptr);

  // 3 is the exit code that the "child" mode sets. In its report, show=1 is SW_SHOWNORMAL and
  // flags=1 is STARTF_USESHOWWINDOW, without which the show value would not count.
  EXPECT_EQ(code, 3);
  // What the child saw: its own path, its current folder, its start-up record.
  EXPECT_EQ(ReadAll(out), child + "\n" + dir_ + "\n" + "show=1 flags=1\n");
}

TEST_F(ChildTest, ExitCodesPassBitForBitAndAMissingProgramGivesMinusOne) {
  const std::string child = Path("child.exe");
  ASSERT_TRUE(CopyFileW(Widen(ModulePath()).c_str(), Widen(child).c_str(), FALSE));
  SetEnvironmentVariableW(L"NUVRA_TEST_MODE", L"exit-code");
  // The last code does not fit a positive int: 0xC0000005 is 3221225477 and has to come back as
  // -1073741819, the same 32 bits. The child reads the decimal text with stoul, whose 32-bit
  // unsigned result on Windows just holds it.
  for (const DWORD code : {0ul, 1ul, 0xC0000005ul}) {
    SetEnvironmentVariableW(L"NUVRA_TEST_EXIT", std::to_wstring(code).c_str());
    EXPECT_EQ(platform::RunProgramAndWait(child), static_cast<int>(code));
  }
  SetEnvironmentVariableW(L"NUVRA_TEST_MODE", nullptr);
  SetEnvironmentVariableW(L"NUVRA_TEST_EXIT", nullptr);

  // -1 is the answer when nothing was started. A program that ends with 0xFFFFFFFF gives the same
  // number, so a caller who must know the difference needs the `started` field of a ProgramRun.
  EXPECT_EQ(platform::RunProgramAndWait(Path("missing.exe")), -1);
  WriteAll(Path("text.exe"), "not a program");
  EXPECT_EQ(platform::RunProgramAndWait(Path("text.exe")), -1);
}

// A checked program starts only when it holds what was extracted, read
// through the handle that holds it until it has started; while held, nobody
// may write to it or delete it.
TEST_F(ChildTest, ACheckedProgramStartsOnlyWhenItHoldsWhatWasChecked) {
  const std::string child = Path("setup.exe");
  ASSERT_TRUE(CopyFileW(Widen(ModulePath()).c_str(), Widen(child).c_str(), FALSE));
  platform::ExpectedContent content;
  ASSERT_TRUE(HashFile(child, &content.size, &content.sha256));
  // Each altered expectation is wrong in one respect only, the size here and a single bit of the
  // hash below, so that neither check can hide the absence of the other.
  platform::ExpectedContent longer = content;
  longer.size += 1;
  platform::ExpectedContent other = content;
  other.sha256[0] ^= 1;
  SetEnvironmentVariableW(L"NUVRA_TEST_MODE", L"exit-code");
  SetEnvironmentVariableW(L"NUVRA_TEST_EXIT", L"7");
  struct Case {
    std::string path;
    platform::ExpectedContent expected;
    bool started;
    int exit_code;
    std::string reason;  // when not started and it is the program's own
  };
  const Case cases[] = {
      {child, content, true, 7, ""},
      {child, longer, false, -1, platform::kProgramNotAsExpected},
      {child, other, false, -1, platform::kProgramNotAsExpected},
      {Path("missing.exe"), content, false, -1, ""},
  };
  for (const auto& c : cases) {
    const platform::ProgramRun run = platform::RunCheckedProgram(c.path, c.expected, false);
    EXPECT_EQ(run.started, c.started) << c.path;
    EXPECT_EQ(run.exit_code, c.exit_code) << c.path;
    // The exact text is asked for only where the program's own check refuses. For a missing file
    // the reason is the system's, and the test wants no more than that there is one.
    if (!c.reason.empty()) {
      EXPECT_EQ(run.reason, c.reason) << c.path;
    }
    if (!c.started) {
      EXPECT_FALSE(run.reason.empty()) << c.path;
    }
  }
  SetEnvironmentVariableW(L"NUVRA_TEST_MODE", nullptr);
  SetEnvironmentVariableW(L"NUVRA_TEST_EXIT", nullptr);
}

// A program that cannot be started says why, in the system's words.
TEST_F(ChildTest, AProgramThatCannotStartGivesTheSystemsReason) {
  WriteAll(Path("text.exe"), "not a program");
  struct Case {
    std::string path;
    DWORD error;
  };
  const Case cases[] = {
      {Path("missing.exe"), ERROR_FILE_NOT_FOUND},
      {Path("text.exe"), ERROR_BAD_EXE_FORMAT},
  };
  // Being allowed to ask for consent must not change these outcomes: neither error is the one that
  // calls for elevation, so the failure is reported directly in both rounds.
  for (const bool may_ask : {false, true}) {
    for (const auto& c : cases) {
      const platform::ProgramRun run = platform::RunProgram(c.path, may_ask);
      EXPECT_FALSE(run.started) << c.path;
      EXPECT_EQ(run.exit_code, -1);
      EXPECT_EQ(run.reason, ErrorText(c.error)) << c.path;
    }
  }
}

// CreateProcess refuses a program that UAC's installer detection marks as
// needing elevation with ERROR_ELEVATION_REQUIRED (740), which Wine never
// gives: only that error, and only in a run that may ask, goes to the shell.
TEST(ElevationTest, OnlyElevationRequiredGoesThroughTheShellWhenConsentMayBeAsked) {
  struct Case {
    DWORD error;
    bool may_ask;
    bool through_shell;
  };
  // The decision is tested as a function of its two inputs. Error 740 in a run that may not ask
  // stays a failure, so a silent run never brings up a consent prompt.
  const Case cases[] = {
      {740, true, true},
      {740, false, false},
      {ERROR_ACCESS_DENIED, true, false},
      {ERROR_BAD_EXE_FORMAT, true, false},
      {ERROR_FILE_NOT_FOUND, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::win32::StartThroughShell(c.error, c.may_ask), c.through_shell)
        << c.error << " " << c.may_ask;
  }
}

// The shell's "runas" start, as taken for a setup.exe that needs elevation:
// the program runs, shown normally, in this program's current folder, and is
// waited for; its exit code comes back.
TEST_F(ChildTest, AStartThroughTheShellIsWaitedForAndGivesTheExitCode) {
  const std::string child = Path("child.exe");
  ASSERT_TRUE(CopyFileW(Widen(ModulePath()).c_str(), Widen(child).c_str(), FALSE));
  const std::string out = Path("child.txt");
  SetEnvironmentVariableW(L"NUVRA_TEST_MODE", L"child");
  SetEnvironmentVariableW(L"NUVRA_TEST_OUTPUT", Widen(out).c_str());
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  SetCurrentDirectoryW(Widen(dir_).c_str());
  const platform::ProgramRun run = platform::win32::RunProgramThroughShell(child, L"runas");
  SetCurrentDirectoryW(cwd);
  SetEnvironmentVariableW(L"NUVRA_TEST_MODE", nullptr);
  SetEnvironmentVariableW(L"NUVRA_TEST_OUTPUT", nullptr);
  EXPECT_TRUE(run.started) << run.reason;
  EXPECT_EQ(run.exit_code, 3);
  // The same report as from a start through CreateProcess: the child cannot tell which of the two
  // ways it was started.
  EXPECT_EQ(ReadAll(out), child + "\n" + dir_ + "\n" + "show=1 flags=1\n");

  const platform::ProgramRun missing =
      platform::win32::RunProgramThroughShell(Path("missing.exe"), L"runas");
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.reason.empty());
}

// Who holds a file open, as far as the system's Restart Manager tells. A copy
// of this program, Holder.exe, holds the file without sharing it; Windows
// names it, Wine's Restart Manager may name nobody, and nobody else may ever
// be named.
TEST_F(ChildTest, NamesTheProgramHoldingAFileAsFarAsTheSystemTells) {
  const std::string child = Path("Holder.exe");
  ASSERT_TRUE(CopyFileW(Widen(ModulePath()).c_str(), Widen(child).c_str(), FALSE));
  const std::string held = Path("held.txt");
  WriteAll(held, "old");
  WriteAll(Path("new.txt"), "new");
  // Event names are shared by all programs of the session, so the process id keeps two runs of
  // these tests from signalling each other.
  const std::wstring tag = std::to_wstring(GetCurrentProcessId());
  const std::wstring holding_name = L"NuvraTestHolding" + tag;
  const std::wstring release_name = L"NuvraTestRelease" + tag;
  // Both events are created before the child starts, since the child opens them by name and does
  // not create them. They are of the manual-reset kind and begin unset.
  HANDLE holding = CreateEventW(nullptr, TRUE, FALSE, holding_name.c_str());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
  ASSERT_TRUE(holding != nullptr && release != nullptr);
  SetEnvironmentVariableW(L"NUVRA_TEST_MODE", L"hold");
  SetEnvironmentVariableW(L"NUVRA_TEST_OUTPUT", Widen(held).c_str());
  SetEnvironmentVariableW(L"NUVRA_TEST_HOLDING", holding_name.c_str());
  SetEnvironmentVariableW(L"NUVRA_TEST_RELEASE", release_name.c_str());
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::wstring command_line = L"\"" + Widen(child) + L"\"";
  command_line.push_back(L'\0');
  ASSERT_TRUE(CreateProcessW(Widen(child).c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &si, &pi));
  // The child was given its copy of the environment when it was created, so the variables can go
  // at once.
  SetEnvironmentVariableW(L"NUVRA_TEST_MODE", nullptr);
  SetEnvironmentVariableW(L"NUVRA_TEST_OUTPUT", nullptr);
  // Waiting for the child's end as well keeps the test from hanging if the child fails before it
  // holds the file. The event is first in the array, so WAIT_OBJECT_0 means "holding", and an
  // early end gives WAIT_OBJECT_0 + 1.
  HANDLE either[] = {holding, pi.hProcess};
  ASSERT_EQ(WaitForMultipleObjects(2, either, FALSE, INFINITE), WAIT_OBJECT_0)
      << "the holder ended before holding the file";

  const platform::Status busy = platform::CopyFileReplacing(Path("new.txt"), held);
  EXPECT_TRUE(busy.in_use()) << busy.reason();
  const std::vector<std::string> names = platform::ProgramsHolding({held});
  std::string told;
  for (const auto& name : names) told += " " + name;
  // An empty answer is accepted, so the names are printed to show in the test's output what the
  // system at hand really told.
  std::printf("Restart Manager names as holders:%s\n", told.empty() ? " nobody" : told.c_str());
  for (const auto& name : names) EXPECT_EQ(name, "Holder.exe");

  // Has to come before the wait: the child keeps the file until this event is set, and waits for
  // it without a limit.
  SetEvent(release);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(holding);
  CloseHandle(release);

  // With the holder gone, nobody is named any more and the copy that was refused goes through.
  EXPECT_TRUE(platform::ProgramsHolding({held}).empty());
  EXPECT_TRUE(platform::CopyFileReplacing(Path("new.txt"), held).ok());
  EXPECT_EQ(ReadAll(held), "new");
}

// --- Version resources -----------------------------------------------------------

using VersionInfoTest = TempDir;

TEST_F(VersionInfoTest, QueriesTheVersionResource) {
  platform::VersionInfo info;
  ASSERT_TRUE(info.Load(ModulePath()));
  std::vector<std::uint8_t> translation;
  ASSERT_TRUE(info.QueryBinary("\\VarFileInfo\\Translation", &translation));
  // Two little-endian 16-bit numbers: 10 04 is language 0x0410 and B0 04 is code page 0x04B0.
  // Written as eight hexadecimal digits, 041004B0, they name the block of strings queried below.
  EXPECT_EQ(translation, (std::vector<std::uint8_t>{0x10, 0x04, 0xB0, 0x04}));

  // The third field is a fixed 0, so the program's revision is the fourth number of the text.
  const std::string quad = std::to_string(NUVRA_VERSION_MAJOR) + "." +
                           std::to_string(NUVRA_VERSION_MINOR) + ".0." +
                           std::to_string(NUVRA_VERSION_REVISION);
  std::string text;
  ASSERT_TRUE(info.QueryString("\\StringFileInfo\\041004B0\\ProductVersion", &text));
  EXPECT_EQ(text, quad);
  // The digits are in lower case here to show that blocks are found whatever their case. Another
  // language is not found in its place, as the query for 040904B0 shows.
  ASSERT_TRUE(info.QueryString("\\StringFileInfo\\041004b0\\LegalCopyright", &text));
  EXPECT_EQ(text, NUVRA_COPYRIGHT);
  EXPECT_FALSE(info.QueryString("\\StringFileInfo\\040904B0\\ProductVersion", &text));
  EXPECT_FALSE(info.QueryString("\\StringFileInfo\\041004B0\\Nothing", &text));
  EXPECT_FALSE(info.QueryBinary("\\VarFileInfo\\Nothing", &translation));
}

TEST_F(VersionInfoTest, FilesWithoutAVersionResourceGiveNothing) {
  WriteAll(Path("text.exe"), "MZ but nothing else");
  platform::VersionInfo info;
  // The four paths stand for a file that is no real program, a missing file, a folder and no path
  // at all. One object serves them all, and a query after a failed Load must fail too instead of
  // reading without data.
  for (const std::string& path : {Path("text.exe"), Path("missing.exe"), dir_, std::string()}) {
    EXPECT_FALSE(info.Load(path)) << path;
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(info.QueryBinary("\\VarFileInfo\\Translation", &bytes));
  }
}

// --- Special folders ---------------------------------------------------------------

TEST(SpecialFoldersTest, GivesExistingFoldersAndCreatesMissingOnes) {
  for (const int id : {platform::kFolderDesktopDirectory, platform::kFolderAppData}) {
    std::string path;
    ASSERT_TRUE(platform::SpecialFolderPath(id, &path)) << id;
    EXPECT_TRUE(platform::FolderExists(path)) << path;
    // The path must end where its text ends, with no part of a longer buffer behind it.
    EXPECT_EQ(path.find('\0'), std::string::npos);
  }
  std::string desktop;
  ASSERT_TRUE(platform::SpecialFolderPath(platform::kFolderDesktopDirectory, &desktop));
  // RemoveDirectoryW takes only an empty folder, so a desktop with anything on it stays and this
  // part is passed over. When the folder does go, the second call has to create it again at the
  // same path.
  if (RemoveDirectoryW(Widen(desktop).c_str())) {
    std::string again;
    ASSERT_TRUE(platform::SpecialFolderPath(platform::kFolderDesktopDirectory, &again));
    EXPECT_EQ(again, desktop);
    EXPECT_TRUE(platform::FolderExists(desktop));
  }
  std::string none;
  EXPECT_FALSE(platform::SpecialFolderPath(0x7F, &none));
}

// --- Shell links ---------------------------------------------------------------------

using ShellLinkTest = TempDir;

TEST_F(ShellLinkTest, SavesTheFourPropertiesAndReplacesAnOldShortcut) {
  const std::string lnk = Path("Nuvra.lnk");
  WriteAll(lnk, "an old, broken shortcut");
  platform::ShellLink link;
  link.target_path = "C:\\windows\\notepad.exe";
  link.working_directory = "C:\\windows";
  link.window_style = SW_SHOWNORMAL;
  // Path and icon number in one text, separated by a comma. They have to reach the link as two
  // values, which is why 3 is read back on its own below.
  link.icon_location = "C:\\windows\\system32\\shell32.dll,3";
  const platform::Status status = platform::SaveShellLink(link, lnk);
  ASSERT_TRUE(status.ok()) << status.reason();
  EXPECT_EQ(Entries(dir_), (std::set<std::string>{"Nuvra.lnk"}));

  const std::string bytes = ReadAll(lnk);
  // The bytes looked at below end at 0x3C + 4 = 0x40, so a shorter file stops here.
  ASSERT_GT(bytes.size(), 0x40u);
  // A shortcut file begins with the size of its header, 0x4C, as a little-endian number.
  // ShowCommand is a number of the same kind at offset 0x3C, and 1 is SW_SHOWNORMAL.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x4C\0\0\0", 4));
  EXPECT_EQ(bytes.substr(0x3C, 4), std::string("\x01\0\0\0", 4));  // ShowCommand

  // Reads the shortcut back through the shell's own object, so that it is checked as Windows will
  // understand it. This needs COM on this thread, which main() has started.
  IShellLinkW* shell_link = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, reinterpret_cast<void**>(&shell_link))));
  IPersistFile* file = nullptr;
  ASSERT_TRUE(
      SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
  ASSERT_TRUE(SUCCEEDED(file->Load(Widen(lnk).c_str(), STGM_READ)));
  wchar_t text[MAX_PATH];
  int index = -1;
  ASSERT_TRUE(SUCCEEDED(shell_link->GetWorkingDirectory(text, MAX_PATH)));
  EXPECT_EQ(Narrow(std::wstring(text)), "C:\\windows");
  ASSERT_TRUE(SUCCEEDED(shell_link->GetIconLocation(text, MAX_PATH, &index)));
  EXPECT_EQ(Narrow(std::wstring(text)), "C:\\windows\\system32\\shell32.dll");
  EXPECT_EQ(index, 3);
  file->Release();
  shell_link->Release();
}

TEST_F(ShellLinkTest, ASaveThatCannotBeMadeFailsAndLeavesNothing) {
  platform::ShellLink link;
  link.target_path = "C:\\windows\\notepad.exe";
  const platform::Status status = platform::SaveShellLink(link, Path("missing\\x.lnk"));
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(status.reason().empty());
  // The shortcut's folder does not exist: saving must not create it, nor leave a temporary file
  // elsewhere in the test's folder.
  EXPECT_TRUE(Entries(dir_).empty());
}

// --- The window ------------------------------------------------------------------------

class RecordingForm : public platform::WindowEvents {
 public:
  explicit RecordingForm(bool visible) : visible_(visible) {}
  // Comes before the window is shown. The window is looked up by its class name, and the handle
  // kept here is used by everything that follows; in an invisible run nothing is found and it
  // stays null.
  void OnLoad() override {
    ++loads;
    window = FindWindowW(L"NuvraSetupForm1", nullptr);
    visible_at_load = window != nullptr && IsWindowVisible(window);
  }
  // The number returned here becomes the result of RunWindow. 55 differs from the 7 of a normal
  // end, so the tests can tell which way a run ended.
  int OnWindowFailed(const std::string& reason) override {
    failure = reason;
    return 55;
  }
  // The whole run happens inside the first call: activation again, progress from two threads, the
  // marquee, a phase, an attempt to close, the measurements and the unloading. Results are only
  // recorded here and are judged by the tests after RunWindow has returned. Later calls count
  // themselves and go no further.
  void OnActivate() override {
    ++activations;
    if (activations > 1) return;
    visible_at_activation = IsWindowVisible(window);
    // Activation again while the run goes on starts nothing.
    PostMessageW(window, WM_APP + 1, 0, 0);
    // One message is posted and one is sent: the sent one arrives at once, the posted one when the
    // next line lets the window handle its queue. Either would raise the count of activations if
    // the window passed it on.
    SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
    platform::YieldToWindow();
    // Progress from this thread, then from another while this one handles
    // the window's events; then the marquee.
    bar = FindWindowExW(window, nullptr, L"msctls_progress32", nullptr);
    platform::ShowProgress(1, 4);
    // The bar is asked only after the window has had its turn, so that a change which travels
    // through the message queue has arrived.
    platform::YieldToWindow();
    if (bar != nullptr) position_from_here = SendMessageW(bar, PBM_GETPOS, 0, 0);
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      platform::ShowProgress(3, 4);
      // The flag is set before the window is woken. The other way round, the waiting thread could
      // wake, find the condition still false and go back to waiting with no further call to come.
      finished = true;
      platform::WakeWindow();
    });
    // This thread goes on serving its window while the worker reports. A plain join in its place
    // would stop the handling of messages, and a worker whose call needs the window could then
    // wait for ever.
    platform::HandleWindowEventsUntil([&] { return finished.load(); });
    worker.join();
    platform::YieldToWindow();
    if (bar != nullptr) position_from_worker = SendMessageW(bar, PBM_GETPOS, 0, 0);
    platform::ShowProgressMarquee();
    platform::YieldToWindow();
    if (bar != nullptr) marquee_style = GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE;
    platform::ShowProgress(4, 4);
    platform::YieldToWindow();
    if (bar != nullptr) {
      position_at_end = SendMessageW(bar, PBM_GETPOS, 0, 0);
      marquee_style_at_end = GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE;
      GetWindowRect(bar, &bar_box);
      // Turns the box from screen to client coordinates, so it can be compared with the client
      // area. A RECT is two points, hence the 2.
      MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&bar_box), 2);
    }
    // The phase, named from another thread, is the bar's text; the bar
    // starts again from empty.
    std::thread namer([] { platform::ShowProgressPhase("fase più lunga"); });
    // The other thread has finished before the window takes its turn, so the phase it named is
    // there to be handled.
    namer.join();
    platform::YieldToWindow();
    if (bar != nullptr) {
      wchar_t text[64] = {};
      GetWindowTextW(bar, text, 64);
      phase_text = text;
      position_after_phase = SendMessageW(bar, PBM_GETPOS, 0, 0);
    }
    // Closing by the user is refused while the run goes on.
    SendMessageW(window, WM_CLOSE, 0, 0);
    still_there_after_close = IsWindow(window);
    // The window has to be measured while it exists, so this comes before UnloadWindow, whose
    // argument 7 is what RunWindow returns.
    Measure();
    platform::UnloadWindow(7);
    destroyed_by_unload = !IsWindow(window);
  }

  // Records the geometry, style, font and icon as the window really has them, in pixels. The
  // label's box is kept relative to the client area and the window's centre relative to the
  // screen.
  void Measure() {
    RECT client, outer;
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    client_width = client.right;
    client_height = client.bottom;
    style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    // The distance from the outer edge to the client area's corner is the thickness of the frame;
    // a title bar would show up in the upper one.
    border_left = origin.x - outer.left;
    border_top = origin.y - outer.top;
    centre_x = (outer.left + outer.right) / 2;
    centre_y = (outer.top + outer.bottom) / 2;
    HWND label = FindWindowExW(window, nullptr, L"Static", nullptr);
    wchar_t text[100] = {};
    GetWindowTextW(label, text, 100);
    label_text = Narrow(std::wstring(text));
    label_style = static_cast<DWORD>(GetWindowLongPtrW(label, GWL_STYLE));
    RECT label_rect;
    GetWindowRect(label, &label_rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&label_rect), 2);
    label_box = label_rect;
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0));
    GetObjectW(font, sizeof label_font, &label_font);
    // The text fits the label on one line in the font actually chosen.
    HDC dc = GetDC(label);
    // Text is measured in the font selected into the device context, which is not the label's own
    // until it is put there. The old one goes back before the context is released.
    HGDIOBJ old = SelectObject(dc, font);
    SIZE extent = {};
    GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &extent);
    label_text_width = extent.cx;
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    icon = reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON));
  }

  bool visible_;
  std::string failure;
  HWND window = nullptr;
  int loads = 0, activations = 0;
  // These begin with the opposite of what a normal shown run should record, so a callback that
  // never came cannot pass for a good result. The bar positions below start at -1 for the same
  // reason.
  bool visible_at_load = true, visible_at_activation = false;
  bool still_there_after_close = false, destroyed_by_unload = false;
  int client_width = 0, client_height = 0, border_left = 0, border_top = 0;
  int centre_x = 0, centre_y = 0, label_text_width = 0;
  DWORD style = 0, label_style = 0;
  std::string label_text;
  RECT label_box = {};
  LOGFONTW label_font = {};
  HICON icon = nullptr;
  HWND bar = nullptr;
  LRESULT position_from_here = -1, position_from_worker = -1, position_at_end = -1;
  std::wstring phase_text;
  LRESULT position_after_phase = -1;
  LONG_PTR marquee_style = 0, marquee_style_at_end = 0;
  RECT bar_box = {};
};

TEST(WindowTest, Form1LooksAsDesignedAndActivatesOnce) {
  RecordingForm form(true);
  platform::WindowOptions options;
  options.label = "Installazione in corso...";
  EXPECT_EQ(platform::RunWindow(form, options), 7);

  EXPECT_EQ(form.loads, 1);
  // Stays at one although the form was activated twice more during the run.
  EXPECT_EQ(form.activations, 1);
  EXPECT_FALSE(form.visible_at_load);
  EXPECT_TRUE(form.visible_at_activation);
  EXPECT_TRUE(form.still_there_after_close);
  EXPECT_TRUE(form.destroyed_by_unload);

  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // The run at another DPI (adapters.sh) says which one is in use.
  wchar_t wanted[16];
  if (GetEnvironmentVariableW(L"NUVRA_TEST_DPI", wanted, 16) > 0) {
    EXPECT_EQ(dpi, _wtoi(wanted));
  }
  // Sizes are designed for 96 DPI, and MulDiv rounds to the nearest pixel: at 120 DPI the width of
  // 312 becomes 390, and the height of 65 becomes 81, from 81.25.
  const auto scale = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
  EXPECT_EQ(form.client_width, scale(312));
  EXPECT_EQ(form.client_height, scale(65));
  // A thin border and no title bar, system menu or sizing frame.
  EXPECT_EQ(form.style & (WS_BORDER | WS_DLGFRAME | WS_SYSMENU | WS_THICKFRAME | WS_POPUP),
            static_cast<DWORD>(WS_BORDER | WS_POPUP));
  // The border is one pixel wide at every DPI, so it does not go through `scale`.
  EXPECT_EQ(form.border_left, 1);
  EXPECT_EQ(form.border_top, 1);
  // One pixel either way is allowed, because halving an odd width or height loses half a pixel.
  EXPECT_LE(std::abs(form.centre_x - GetSystemMetrics(SM_CXSCREEN) / 2), 1);
  EXPECT_LE(std::abs(form.centre_y - GetSystemMetrics(SM_CYSCREEN) / 2), 1);
  EXPECT_NE(form.icon, nullptr);

  EXPECT_EQ(form.label_text, "Installazione in corso...");
  EXPECT_EQ(form.label_style & SS_TYPEMASK, static_cast<DWORD>(SS_CENTER));
  EXPECT_EQ(form.label_box.left, scale(8));
  EXPECT_EQ(form.label_box.top, scale(16));
  EXPECT_EQ(form.label_box.right - form.label_box.left, scale(297));
  EXPECT_EQ(form.label_box.bottom - form.label_box.top, scale(33));
  EXPECT_LE(form.label_text_width, form.label_box.right - form.label_box.left);
  EXPECT_EQ(Narrow(std::wstring(form.label_font.lfFaceName)), "Arial");
  // 18 points, at 72 points to the inch: -24 at 96 DPI. A negative height asks for the size of the
  // characters without the extra space above them.
  EXPECT_EQ(form.label_font.lfHeight, -MulDiv(18, dpi, 72));
  EXPECT_EQ(form.label_font.lfWeight, FW_BOLD);
  EXPECT_FALSE(form.label_font.lfItalic);
  EXPECT_FALSE(form.label_font.lfUnderline);

  // A thin bar along the bottom edge, below the label, the whole width; it
  // shows progress on a range of 1000 and a marquee.
  ASSERT_NE(form.bar, nullptr);
  EXPECT_EQ(form.bar_box.left, 0);
  EXPECT_EQ(form.bar_box.right, form.client_width);
  EXPECT_EQ(form.bar_box.bottom, form.client_height);
  EXPECT_EQ(form.bar_box.bottom - form.bar_box.top, scale(6));
  EXPECT_GE(form.bar_box.top, form.label_box.bottom);
  // One of four parts on a range of 1000 is 250, three are 750. The full 1000 at the end comes
  // after the marquee, so it also shows that ordinary progress switches the marquee off.
  EXPECT_EQ(form.position_from_here, 250);
  EXPECT_EQ(form.position_from_worker, 750);
  EXPECT_NE(form.marquee_style, 0);
  EXPECT_EQ(form.position_at_end, 1000);
  EXPECT_EQ(form.marquee_style_at_end, 0);
  EXPECT_EQ(form.phase_text, L"fase pi\u00f9 lunga");
  EXPECT_EQ(form.position_after_phase, 0);
}

// Without a window the run takes the same course: the form is activated once, and UnloadWindow
// still decides the result.
TEST(WindowTest, AnInvisibleRunStillActivates) {
  RecordingForm form(false);
  platform::WindowOptions options;
  options.label = "x";
  options.visible = false;
  EXPECT_EQ(platform::RunWindow(form, options), 7);
  EXPECT_EQ(form.activations, 1);
  EXPECT_FALSE(form.visible_at_activation);
  EXPECT_EQ(form.bar, nullptr);  // nothing to show progress in
}

// The system refuses to create the window (here a CBT hook refuses it, as
// Windows lets one): the owner hears why and decides the exit code; Load and
// Activate never come. An invisible run needs no window and goes on.
LRESULT CALLBACK RefuseForm1(int code, WPARAM wparam, LPARAM lparam) {
  // A result other than zero for HCBT_CREATEWND makes the creation of that window fail. Only the
  // setup window's class is refused, and everything else goes on to the next hook.
  if (code == HCBT_CREATEWND) {
    const auto* create = reinterpret_cast<CBT_CREATEWNDW*>(lparam);
    const LPCWSTR name = create->lpcs->lpszClass;
    // A window class can also be given as a small number in place of a pointer to its name, and
    // reading that as text would crash, so it is ruled out first.
    if (!IS_INTRESOURCE(name) && std::wstring(name) == L"NuvraSetupForm1") return 1;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST(WindowTest, AWindowThatCannotBeCreatedIsReportedAndASilentRunNeedsNone) {
  // Set for this thread alone, which is also the one that creates the window; a hook procedure
  // inside the program itself needs no module handle.
  HHOOK hook = SetWindowsHookExW(WH_CBT, RefuseForm1, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  RecordingForm shown(true);
  platform::WindowOptions options;
  options.label = "x";
  const int shown_code = platform::RunWindow(shown, options);
  RecordingForm silent(false);
  options.visible = false;
  const int silent_code = platform::RunWindow(silent, options);
  // Removed before the checks, so that a failed one cannot leave later tests unable to open their
  // window.
  UnhookWindowsHookEx(hook);

  EXPECT_EQ(shown_code, 55);
  EXPECT_FALSE(shown.failure.empty());
  EXPECT_EQ(shown.loads, 0);
  EXPECT_EQ(shown.activations, 0);
  EXPECT_EQ(silent_code, 7);
  EXPECT_EQ(silent.activations, 1);
  EXPECT_TRUE(silent.failure.empty());
}

// --- Child modes of this program ---------------------------------------------------------

// Runs one of the child modes selected through the environment; false when
// none is selected.
bool RunChildMode(int* exit_code) {
  // With the variable unset the mode is empty, matches none of the names below, and the program
  // goes on to its tests. `exit_code` is written only when a mode was found.
  const std::wstring mode = Environment(L"NUVRA_TEST_MODE");
  const std::string out = Narrow(Environment(L"NUVRA_TEST_OUTPUT"));
  if (mode == L"command-line") {
    WriteAll(out, platform::CommandLine());
    *exit_code = 0;
    return true;
  }
  if (mode == L"child") {
    // The start-up record is what the starting program handed over, so it shows the window state
    // asked for, not what the child made of it.
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    wchar_t cwd[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
    WriteAll(out, ModulePath() + "\n" + Narrow(cwd, n) + "\n" +
                      "show=" + std::to_string(si.wShowWindow) +
                      " flags=" + std::to_string(si.dwFlags) + "\n");
    *exit_code = 3;
    return true;
  }
  if (mode == L"hold") {
    // Holds the file without sharing it until told to let go.
    HANDLE file = CreateFileW(Widen(out).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      *exit_code = 1;
      return true;
    }
    // Each event is opened with just the right it needs: setting the one, waiting for the other.
    // "Holding" is signalled after the file has been opened, so the test does not try its copy too
    // early. A step that fails ends the chain with exit code 1.
    HANDLE holding =
        OpenEventW(EVENT_MODIFY_STATE, FALSE, Environment(L"NUVRA_TEST_HOLDING").c_str());
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, Environment(L"NUVRA_TEST_RELEASE").c_str());
    *exit_code = holding != nullptr && release != nullptr && SetEvent(holding) &&
                         WaitForSingleObject(release, INFINITE) == WAIT_OBJECT_0
                     ? 0
                     : 1;
    CloseHandle(file);
    return true;
  }
  if (mode == L"exit-code") {
    *exit_code = static_cast<int>(std::stoul(Environment(L"NUVRA_TEST_EXIT")));
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  // Comes before the test framework and COM are started: a child does its one task, returns its
  // code and runs no tests.
  if (RunChildMode(&exit_code)) return exit_code;
  // The shell link tests create COM objects on this thread, so it is initialised once around all
  // tests and released after the last.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
