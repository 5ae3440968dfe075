// What both file-system adapters do alike, on real files: copies that
// replace their target only once complete, atomic writes, records, appending
// and keeping files. Each case leaves no temporary file behind, checked by
// the whole listing of the folders it wrote to.
#include "tests/contract/filesystem_contract.h"

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "platform/filesystem.h"
#include "platform/ownership.h"

namespace {

using Names = std::set<std::string>;

TEST_F(FileSystemContract, CopyReplacesTheTargetAndLeavesNoTemporaryFile) {
  const std::string bytes("new\0data\r\n", 10);
  WriteAll(Path("source"), bytes);
  WriteAll(Path("target"), "old contents, longer than the new ones");
  ASSERT_TRUE(platform::CopyFileReplacing(Path("source"), Path("target")).ok());
  EXPECT_EQ(ReadAll(Path("target")), bytes);
  EXPECT_EQ(Entries(dir_), (Names{"source", "target"}));
  // A new target is made the same way.
  ASSERT_TRUE(platform::CopyFileReplacing(Path("source"), Path("fresh")).ok());
  EXPECT_EQ(ReadAll(Path("fresh")), bytes);
  EXPECT_EQ(Entries(dir_), (Names{"fresh", "source", "target"}));
}

// The reasons are the platform's own words; the POSIX file and the Windows
// one check them.
TEST_F(FileSystemContract, FailedCopiesKeepTheTargetSayWhyAndLeaveNoTemporaryFile) {
  MakeFolder(Path("src"));
  MakeFolder(Path("dst"));
  WriteAll(Path("dst\\target.txt"), "old");
  MakeFolder(Path("dst\\folder.txt"));
  WriteAll(Path("src\\new.txt"), "new");
  MakeFolder(Path("src\\dir"));
  struct Case {
    std::string source, target;
  };
  const Case cases[] = {
      {Path("src\\missing.txt"), Path("dst\\target.txt")},
      {Path("src\\dir"), Path("dst\\target.txt")},
      {Path("src\\new.txt"), Path("dst\\folder.txt")},
      {Path("src\\new.txt"), Path("nowhere\\target.txt")},
  };
  for (const auto& c : cases) {
    const platform::Status status = platform::CopyFileReplacing(c.source, c.target);
    EXPECT_FALSE(status.ok()) << c.source << " -> " << c.target;
    EXPECT_FALSE(status.reason().empty()) << c.source << " -> " << c.target;
  }
  EXPECT_EQ(ReadAll(Path("dst\\target.txt")), "old");
  EXPECT_TRUE(IsFolder(Path("dst\\folder.txt")));
  EXPECT_EQ(Entries(Path("dst")), (Names{"folder.txt", "target.txt"}));
  EXPECT_FALSE(Exists(Path("nowhere")));
}

// A source that is no file on a disk (a FIFO, a pipe that no program
// writes to) is refused at once by every reader, never waited on,
// and nothing is left; a folder is refused too, in the system's words.
TEST_F(FileSystemContract, ASourceThatIsNoRegularFileIsRefusedWithoutWaiting) {
  const std::string pipe = NotARegularFile();
  MakeFolder(Path("folder"));
  WriteAll(Path("target"), "old");
  const platform::ExpectedContent expected{};
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& source : {pipe, Path("folder")}) {
    const std::string fifo_reason = source == pipe ? platform::kNotARegularFile : "";
    auto check = [&](const platform::Status& status, const char* what) {
      EXPECT_FALSE(status.ok()) << what << " " << source;
      if (fifo_reason.empty()) {
        EXPECT_FALSE(status.reason().empty()) << what;
      } else {
        EXPECT_EQ(status.reason(), fifo_reason) << what;
      }
    };
    platform::Status status;
    EXPECT_EQ(platform::OpenForReading(source, &status), nullptr) << source;
    check(status, "OpenForReading");
    EXPECT_EQ(platform::HoldForReading(source, &status), nullptr) << source;
    check(status, "HoldForReading");
    check(platform::CopyFileReplacing(source, Path("target")), "CopyFileReplacing");
    check(platform::CopyFileReplacing(source, Path("target"), &expected), "a checked copy");
    check(platform::CopyFilesReplacing({{source, Path("target")}})[0], "CopyFilesReplacing");
    platform::KeptAs kept = platform::KeptAs::kMissing;
    EXPECT_FALSE(platform::KeepFile(source, Path("kept"), &kept).ok() &&
                 kept != platform::KeptAs::kMissing)
        << source;
  }
  // A reader that waited would have waited for the FIFO's writer.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(kFifoWriterDelaySeconds));
  EXPECT_EQ(ReadAll(Path("target")), "old");
  EXPECT_EQ(Entries(dir_), (Names{"folder", "target"}));
}

// A file held for reading opens again as that same file, whatever its name
// comes to mean.
TEST_F(FileSystemContract, AHeldFileIsReadAsTheFileThatWasChecked) {
  WriteAll(Path("archive"), "checked");
  platform::Status status;
  const auto held = platform::HoldForReading(Path("archive"), &status);
  ASSERT_NE(held, nullptr) << status.reason();
  EXPECT_FALSE(held->native_path().empty());
  std::string read;
  {
    FILE* file = std::fopen(held->native_path().c_str(), "rb");
    ASSERT_NE(file, nullptr) << held->native_path();
    char buffer[32];
    read.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
    std::fclose(file);
  }
  EXPECT_EQ(read, "checked");
}

// A copy that must hold a signed content is made only when its bytes are
// exactly that content; otherwise the old target stays and nothing is left.
TEST_F(FileSystemContract, ACopyWithAnExpectedContentIsMadeOnlyWhenItHoldsIt) {
  const std::string signed_bytes = "the signed content\r\n";
  platform::ExpectedContent expected{signed_bytes.size(), {}};
  platform::Sha256 hash;
  hash.Update(signed_bytes.data(), signed_bytes.size());
  expected.sha256 = hash.Finish();
  struct Case {
    const char* what;
    std::string source;
    bool made;
  };
  const Case cases[] = {
      {"the signed bytes", signed_bytes, true},
      {"one byte changed, same size", "the signed Content\r\n", false},
      {"one byte more", signed_bytes + "x", false},
      {"one byte less", signed_bytes.substr(1), false},
      {"empty", "", false},
      {"much longer", std::string(1 << 20, 'x'), false},
  };
  for (const auto& c : cases) {
    WriteAll(Path("source"), c.source);
    WriteAll(Path("target"), "old");
    const platform::Status status =
        platform::CopyFileReplacing(Path("source"), Path("target"), &expected);
    EXPECT_EQ(status.ok(), c.made) << c.what;
    EXPECT_EQ(ReadAll(Path("target")), c.made ? signed_bytes : "old") << c.what;
    if (!c.made) {
      EXPECT_EQ(status.reason(), platform::kUnexpectedContent) << c.what;
    }
    EXPECT_EQ(Entries(dir_), (Names{"source", "target"})) << c.what;
  }
  // Several at once: each copy has its own outcome, and one without an
  // expected content is made as it is.
  WriteAll(Path("source"), signed_bytes);
  WriteAll(Path("bad"), "the signed Content\r\n");
  WriteAll(Path("free"), "anything");
  const auto results = platform::CopyFilesReplacing({{Path("source"), Path("copy 1")},
                                                     {Path("bad"), Path("copy 2")},
                                                     {Path("free"), Path("copy 3")}},
                                                    {&expected, &expected, nullptr});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].ok());
  EXPECT_EQ(results[1].reason(), platform::kUnexpectedContent);
  EXPECT_TRUE(results[2].ok());
  EXPECT_EQ(ReadAll(Path("copy 1")), signed_bytes);
  EXPECT_EQ(ReadAll(Path("copy 3")), "anything");
  EXPECT_EQ(Entries(dir_), (Names{"bad", "copy 1", "copy 3", "free", "source", "target"}));
}

TEST_F(FileSystemContract, AnAtomicWriteReplacesOnlyOnCommit) {
  WriteAll(Path("target"), "old");
  {
    platform::Status status;
    auto writer = platform::BeginAtomicWrite(Path("target"), &status);
    ASSERT_TRUE(writer) << status.reason();
    ASSERT_TRUE(writer->Write("abandoned", 9).ok());
    EXPECT_EQ(ReadAll(Path("target")), "old");
    EXPECT_EQ(Entries(dir_).size(), 2u);  // the target and the data on its way
  }
  EXPECT_EQ(ReadAll(Path("target")), "old");
  EXPECT_EQ(Entries(dir_), (Names{"target"}));

  platform::Status status;
  auto writer = platform::BeginAtomicWrite(Path("target"), &status);
  ASSERT_TRUE(writer) << status.reason();
  ASSERT_TRUE(writer->Write("new ", 4).ok());
  ASSERT_TRUE(writer->Write("data", 4).ok());
  EXPECT_EQ(ReadAll(Path("target")), "old");
  ASSERT_TRUE(writer->Commit().ok());
  writer.reset();
  EXPECT_EQ(ReadAll(Path("target")), "new data");
  EXPECT_EQ(Entries(dir_), (Names{"target"}));

  // Nowhere to write. (A folder in the way is refused at the start by the
  // POSIX adapter only: tests/posix_filesystem_test.cpp.)
  EXPECT_FALSE(platform::BeginAtomicWrite(Path("no\\target"), &status));
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(status.reason().empty());
  EXPECT_EQ(Entries(dir_), (Names{"target"}));
}

TEST_F(FileSystemContract, RecordsAreAppendedAndEmptyFoldersRemoved) {
  MakeFolder(Path("empty"));
  platform::Status status;
  {
    auto file = platform::OpenRecordFile(Path("journal.txt"), &status);
    ASSERT_TRUE(file) << status.reason();
    ASSERT_TRUE(file->Write("one\n").ok());
    ASSERT_TRUE(file->Flush().ok());
    EXPECT_EQ(ReadAll(Path("journal.txt")), "one\n");
    // What is written without a flush is kept all the same.
    ASSERT_TRUE(file->Write("two\n").ok());
  }
  for (const char* text : {"three\n", "four\n"}) {
    auto file = platform::OpenRecordFile(Path("journal.txt"), &status);
    ASSERT_TRUE(file) << status.reason();
    ASSERT_TRUE(file->Write(text).ok());
    ASSERT_TRUE(file->Flush().ok());
  }
  EXPECT_EQ(ReadAll(Path("journal.txt")), "one\ntwo\nthree\nfour\n");
  EXPECT_FALSE(platform::OpenRecordFile(Path("nowhere\\j.txt"), &status));
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(Entries(dir_), (Names{"empty", "journal.txt"}));

  ASSERT_TRUE(platform::CreateFolder(Path("full")).ok());
  WriteAll(Path("full\\x.txt"), "x");
  EXPECT_FALSE(platform::RemoveEmptyFolder(Path("full")).ok());
  EXPECT_TRUE(Exists(Path("full\\x.txt")));
  ASSERT_TRUE(platform::RemoveFile(Path("full\\x.txt")).ok());
  EXPECT_TRUE(platform::RemoveEmptyFolder(Path("full")).ok());
  EXPECT_FALSE(Exists(Path("full")));
  // A folder is named as Windows names it: any letter case.
  EXPECT_TRUE(platform::RemoveEmptyFolder(Path("EMPTY")).ok());
  EXPECT_FALSE(Exists(Path("empty")));
}

// Only a folder with nothing in it is empty: a file, a folder or a hidden
// name inside makes it not, and what is no folder is never empty.
TEST_F(FileSystemContract, AnEmptyFolderHoldsNothingAtAll) {
  MakeFolder(Path("empty"));
  MakeFolder(Path("with a file"));
  WriteAll(Path("with a file\\x.txt"), "x");
  MakeFolder(Path("with a folder"));
  MakeFolder(Path("with a folder\\inner"));
  MakeFolder(Path("with a dot name"));
  WriteAll(Path("with a dot name\\.nvtmp-abcdef"), "");
  WriteAll(Path("a file"), "x");
  const struct {
    const char* name;
    bool empty;
  } cases[] = {{"empty", true},
               {"EMPTY", true},
               {"with a file", false},
               {"with a folder", false},
               {"with a dot name", false},
               {"a file", false},
               {"missing", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.empty, platform::FolderIsEmpty(Path(c.name))) << c.name;
  }
}

TEST_F(FileSystemContract, AppendingKeepsWhatWasThere) {
  WriteAll(Path("run.log"), "earlier run\r\n");
  ASSERT_TRUE(platform::AppendToFile(Path("run.log"), "one\r\n").ok());
  ASSERT_TRUE(platform::AppendToFile(Path("run.log"), "two\r\n").ok());
  EXPECT_EQ(ReadAll(Path("run.log")), "earlier run\r\none\r\ntwo\r\n");
  // A missing file is made; a missing folder is not.
  ASSERT_TRUE(platform::AppendToFile(Path("new.log"), "first\r\n").ok());
  EXPECT_EQ(ReadAll(Path("new.log")), "first\r\n");
  const platform::Status status = platform::AppendToFile(Path("nowhere\\x.log"), "x\r\n");
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(status.reason().empty());
  EXPECT_FALSE(Exists(Path("nowhere")));
  EXPECT_EQ(Entries(dir_), (Names{"new.log", "run.log"}));
}

TEST_F(FileSystemContract, KeepingAFileLinksItWhereTheVolumeAllows) {
  MakeFolder(Path("data"));
  MakeFolder(Path("keep"));
  WriteAll(Path("data\\a.txt"), "old");
  const std::string before = FileIdentity(Path("data\\a.txt"));
  ASSERT_FALSE(before.empty());
  platform::KeptAs how = platform::KeptAs::kCopy;
  // Named in another letter case, as Windows allows.
  const platform::Status kept = platform::KeepFile(Path("data\\A.TXT"), Path("keep\\1"), &how);
  ASSERT_TRUE(kept.ok()) << kept.reason();
  EXPECT_EQ(how, platform::KeptAs::kLink);
  EXPECT_EQ(FileIdentity(Path("keep\\1")), before);
  EXPECT_TRUE(platform::IsKeptLinkOf(Path("keep\\1"), Path("data\\a.txt")));
  EXPECT_FALSE(platform::IsKeptLinkOf(Path("keep\\1"), Path("data\\none.txt")));
  EXPECT_FALSE(platform::IsKeptLinkOf(Path("keep\\9"), Path("data\\a.txt")));
  // Replaced as the run replaces it, the old data stays under the kept name.
  WriteAll(Path("new.txt"), "new");
  ASSERT_TRUE(platform::CopyFileReplacing(Path("new.txt"), Path("data\\a.txt")).ok());
  EXPECT_EQ(ReadAll(Path("keep\\1")), "old");
  EXPECT_EQ(ReadAll(Path("data\\a.txt")), "new");
  EXPECT_NE(FileIdentity(Path("data\\a.txt")), before);
  EXPECT_FALSE(platform::IsKeptLinkOf(Path("keep\\1"), Path("data\\a.txt")));

  // Nothing there, or a folder: nothing kept, and no failure.
  MakeFolder(Path("data\\folder"));
  for (const std::string& missing :
       {Path("data\\none.txt"), Path("data\\folder"), Path("none\\x")}) {
    how = platform::KeptAs::kLink;
    EXPECT_TRUE(platform::KeepFile(missing, Path("keep\\2"), &how).ok()) << missing;
    EXPECT_EQ(how, platform::KeptAs::kMissing) << missing;
    EXPECT_FALSE(Exists(Path("keep\\2"))) << missing;
  }
  // A kept name that exists already is never written over.
  EXPECT_FALSE(platform::KeepFile(Path("data\\a.txt"), Path("keep\\1"), &how).ok());
  EXPECT_EQ(ReadAll(Path("keep\\1")), "old");
  EXPECT_EQ(Entries(Path("keep")), (Names{"1"}));
  EXPECT_EQ(Entries(Path("data")), (Names{"a.txt", "folder"}));
}

// A kept file goes back as a second name of its data, no copy, and stays
// kept; a read-only file is kept as a copy, which shares nothing with it.
TEST_F(FileSystemContract, AKeptFileGoesBackAsALinkAndStaysKept) {
  MakeFolder(Path("data"));
  MakeFolder(Path("keep"));
  WriteAll(Path("data\\a.txt"), "old");
  WriteAll(Path("data\\gone.txt"), "gone");
  platform::KeptAs how = platform::KeptAs::kMissing;
  ASSERT_TRUE(platform::KeepFile(Path("data\\a.txt"), Path("keep\\1"), &how).ok());
  ASSERT_EQ(how, platform::KeptAs::kLink);
  ASSERT_TRUE(platform::KeepFile(Path("data\\gone.txt"), Path("keep\\2"), &how).ok());
  WriteAll(Path("new.txt"), "new");
  ASSERT_TRUE(platform::CopyFileReplacing(Path("new.txt"), Path("data\\a.txt")).ok());
  ASSERT_TRUE(platform::RemoveFile(Path("data\\gone.txt")).ok());

  // Twice: the second time it is back already, and nothing changes.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [kept, path] : {std::pair<std::string, std::string>{"keep\\1", "data\\a.txt"},
                                     {"keep\\2", "data\\gone.txt"}}) {
      const platform::Status restored = platform::RestoreKept(Path(kept), Path(path));
      ASSERT_TRUE(restored.ok()) << path << ": " << restored.reason();
      EXPECT_EQ(FileIdentity(Path(path)), FileIdentity(Path(kept))) << path;
    }
  }
  EXPECT_EQ(ReadAll(Path("data\\a.txt")), "old");
  EXPECT_EQ(ReadAll(Path("data\\gone.txt")), "gone");
  EXPECT_EQ(Entries(Path("data")), (Names{"a.txt", "gone.txt"}));
  EXPECT_EQ(Entries(Path("keep")), (Names{"1", "2"}));

  // A target made read-only stays; a kept file that is not there is a
  // failure that changes nothing.
  ASSERT_TRUE(platform::CopyFileReplacing(Path("new.txt"), Path("data\\a.txt")).ok());
  SetReadOnly(Path("data\\a.txt"), true);
  EXPECT_FALSE(platform::RestoreKept(Path("keep\\1"), Path("data\\a.txt")).ok());
  SetReadOnly(Path("data\\a.txt"), false);
  EXPECT_EQ(ReadAll(Path("data\\a.txt")), "new");
  EXPECT_FALSE(platform::RestoreKept(Path("keep\\9"), Path("data\\a.txt")).ok());
  EXPECT_EQ(ReadAll(Path("data\\a.txt")), "new");
  EXPECT_EQ(Entries(Path("data")), (Names{"a.txt", "gone.txt"}));

  // Read-only, a file is kept as a copy: what is done to the kept one is
  // not done to it.
  WriteAll(Path("data\\ro.txt"), "read-only");
  SetReadOnly(Path("data\\ro.txt"), true);
  ASSERT_TRUE(platform::KeepFile(Path("data\\ro.txt"), Path("keep\\3"), &how).ok());
  EXPECT_EQ(how, platform::KeptAs::kCopy);
  EXPECT_NE(FileIdentity(Path("keep\\3")), FileIdentity(Path("data\\ro.txt")));
  EXPECT_FALSE(platform::IsKeptLinkOf(Path("keep\\3"), Path("data\\ro.txt")));
  EXPECT_EQ(ReadAll(Path("keep\\3")), "read-only");
  ASSERT_TRUE(platform::RemoveFolderTree(Path("keep")).ok());
  EXPECT_FALSE(platform::CopyFileReplacing(Path("new.txt"), Path("data\\ro.txt")).ok())
      << "still read-only";
  EXPECT_EQ(ReadAll(Path("data\\ro.txt")), "read-only");
  SetReadOnly(Path("data\\ro.txt"), false);
}

// Removing a folder never changes a read-only file that shares its data
// with a name outside it.
TEST_F(FileSystemContract, RemovingAFolderLeavesAReadOnlyFileOutsideIt) {
  MakeFolder(Path("data"));
  MakeFolder(Path("keep"));
  WriteAll(Path("data\\a.txt"), "live");
  platform::KeptAs how = platform::KeptAs::kMissing;
  ASSERT_TRUE(platform::KeepFile(Path("data\\a.txt"), Path("keep\\1"), &how).ok());
  ASSERT_EQ(how, platform::KeptAs::kLink);
  SetReadOnly(Path("data\\a.txt"), true);  // the same data, read-only under both names
  platform::RemoveFolderTree(Path("keep"));
  EXPECT_EQ(ReadAll(Path("data\\a.txt")), "live");
  WriteAll(Path("new.txt"), "new");
  EXPECT_FALSE(platform::CopyFileReplacing(Path("new.txt"), Path("data\\a.txt")).ok())
      << "the live file is read-only still";
  EXPECT_EQ(ReadAll(Path("data\\a.txt")), "live");
  SetReadOnly(Path("data\\a.txt"), false);
}

// A name in a folder changes to another that is not there; nothing else.
TEST_F(FileSystemContract, ARenameInAFolderNeverReplaces) {
  MakeFolder(Path("f"));
  MakeFolder(Path("f\\run"));
  WriteAll(Path("f\\other"), "other");
  EXPECT_TRUE(platform::RenameInFolder(Path("f"), "run", "run.going").ok());
  EXPECT_FALSE(platform::RenameInFolder(Path("f"), "run.going", "other").ok());
  for (const char* bad : {"", "..", "a\\b", "a/b"}) {
    EXPECT_FALSE(platform::RenameInFolder(Path("f"), "run.going", bad).ok()) << bad;
    EXPECT_FALSE(platform::RenameInFolder(Path("f"), bad, "x").ok()) << bad;
  }
  EXPECT_EQ(Entries(Path("f")), (Names{"other", "run.going"}));
  EXPECT_TRUE(IsFolder(Path("f\\run.going")));
  EXPECT_EQ(ReadAll(Path("f\\other")), "other");
}

// A folder made the user's own is one, and stays one only while nobody
// else may write in it; what is not a folder never is.
TEST_F(FileSystemContract, AnOwnFolderIsTheUsersAloneUntilOthersMayWriteInIt) {
  ASSERT_TRUE(platform::CreateOwnFolder(Path("own")).ok());
  EXPECT_TRUE(IsFolder(Path("own")));
  const platform::Status own = platform::CheckOwnFolder(Path("own"));
  EXPECT_TRUE(own.ok()) << own.reason();

  // It is made once, in an existing folder.
  EXPECT_FALSE(platform::CreateOwnFolder(Path("own")).ok());
  EXPECT_FALSE(platform::CreateOwnFolder(Path("nowhere\\own")).ok());
  EXPECT_FALSE(Exists(Path("nowhere")));

  LetEveryoneWrite(Path("own"));
  const platform::Status opened = platform::CheckOwnFolder(Path("own"));
  EXPECT_FALSE(opened.ok());
  EXPECT_NE(opened.reason().find("altri utenti possono scrivere"), std::string::npos)
      << opened.reason();

  WriteAll(Path("file"), "x");
  for (const std::string& what : {Path("file"), Path("missing")}) {
    const platform::Status status = platform::CheckOwnFolder(what);
    EXPECT_FALSE(status.ok()) << what;
    EXPECT_FALSE(status.reason().empty()) << what;
  }
}

}  // namespace
