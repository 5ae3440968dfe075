// The POSIX file-system adapter on real files, in what is its own: modes,
// the system's words for a failure, a disk that fills up, hard links across
// volumes, flushes of folders and of flush groups, and the run's log. What it
// shares with the Windows adapter is in tests/contract/filesystem_contract.cpp.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/filesystem.h"
#include "platform/ownership.h"
#include "run/run_report.h"
#include "tests/needs.h"
#include "tests/sandbox.h"

namespace fs = std::filesystem;

namespace {

// Names in `folder` that a copy or an atomic write uses for its data before
// the rename.
std::vector<std::string> TemporaryFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".nvtmp-", 0) == 0) names.push_back(name);
  }
  return names;
}

}  // namespace

class PosixFileSystem : public Sandbox {
 protected:
  void TearDown() override {
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    Sandbox::TearDown();
  }

  // Mounts a tmpfs of `size` at C:\small; gives why it could not, or
  // nothing.
  std::string MountSmallFolder(const std::string& size) {
    const fs::path folder = HostC("small");
    fs::create_directories(folder);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      return std::string("mounting a small tmpfs needs root's mount rights: ") +
             std::strerror(errno);
    }
    mounted_ = folder.string();
    return "";
  }

  std::string mounted_;
};

// What the contract (tests/contract) leaves to each platform: the modes a
// copy and an atomic write give, and the system's own words for a failure.
TEST_F(PosixFileSystem, ACopyTakesTheSourcesModeAndAnAtomicWriteTheOneAsked) {
  WriteFile(HostC("src/tool.sh"), "#!/bin/sh\necho new\n");
  fs::permissions(HostC("src/tool.sh"), fs::perms(0755));
  WriteFile(HostC("dst/tool.sh"), "old");
  fs::permissions(HostC("dst/tool.sh"), fs::perms(0644));
  ASSERT_TRUE(platform::CopyFileReplacing("C:\\src\\tool.sh", "C:\\dst\\tool.sh").ok());
  EXPECT_EQ(ReadFile(HostC("dst/tool.sh")), "#!/bin/sh\necho new\n");
  EXPECT_EQ(fs::status(HostC("dst/tool.sh")).permissions() & fs::perms::all, fs::perms(0755));

  WriteFile(HostC("w/file.txt"), "old");
  platform::Status status;
  auto writer = platform::BeginAtomicWrite("C:\\w\\file.txt", &status);
  ASSERT_TRUE(writer) << status.reason();
  ASSERT_TRUE(writer->Write("whole", 5).ok());
  // The data on its way has a name of its own, known to every sweep.
  EXPECT_EQ(TemporaryFiles(HostC("w")).size(), 1u);
  writer->SetUnixMode(0600);
  ASSERT_TRUE(writer->Commit().ok());
  EXPECT_EQ(ReadFile(HostC("w/file.txt")), "whole");
  EXPECT_EQ(fs::status(HostC("w/file.txt")).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(TemporaryFiles(HostC("w")), std::vector<std::string>{});
}

TEST_F(PosixFileSystem, FailuresSayWhyInTheSystemsWords) {
  WriteFile(HostC("dst/target.txt"), "old");
  fs::create_directories(HostC("dst/folder.txt"));
  WriteFile(HostC("src/new.txt"), "new");
  fs::create_directories(HostC("src/dir"));
  struct Case {
    const char* what;
    platform::Status (*attempt)();
    std::string reason;
  };
  const Case cases[] = {
      {"copy of a missing source",
       [] { return platform::CopyFileReplacing("C:\\src\\missing.txt", "C:\\dst\\target.txt"); },
       std::strerror(ENOENT)},
      {"copy of a folder",
       [] { return platform::CopyFileReplacing("C:\\src\\dir", "C:\\dst\\target.txt"); },
       std::strerror(EISDIR)},
      {"copy over a folder",
       [] { return platform::CopyFileReplacing("C:\\src\\new.txt", "C:\\dst\\folder.txt"); },
       std::strerror(EISDIR)},
      {"copy into a missing folder",
       [] { return platform::CopyFileReplacing("C:\\src\\new.txt", "C:\\nowhere\\target.txt"); },
       std::strerror(ENOENT)},
      {"atomic write over a folder",
       [] {
         platform::Status status;
         const auto writer = platform::BeginAtomicWrite("C:\\src\\dir", &status);
         return writer ? platform::Status::Fail("a writer was given") : status;
       },
       std::strerror(EISDIR)},
      {"appending in a missing folder",
       [] { return platform::AppendToFile("C:\\nowhere\\x.log", "x\n"); }, std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    const platform::Status status = c.attempt();
    EXPECT_FALSE(status.ok()) << c.what;
    EXPECT_EQ(status.reason(), c.reason) << c.what;
  }
}

// Files committed together are all written out and closed before the
// first takes its name, so that one flush serves them all: none waits for
// its own. A writer begun outside the group is committed on its own.
TEST_F(PosixFileSystem, FilesCommittedTogetherAreAllClosedBeforeAnyTakesItsName) {
  fs::create_directories(HostC("dst"));
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  ASSERT_GE(inotify_add_watch(watch, HostC("dst").c_str(), IN_CLOSE_WRITE | IN_MOVED_TO), 0);
  const auto group = platform::NewFlushGroup();
  std::vector<std::unique_ptr<platform::AtomicWriter>> writers;
  std::vector<platform::AtomicWriter*> pointers;
  platform::Status status;
  for (int i = 0; i < 12; ++i) {
    const std::string path = "C:\\dst\\f" + std::to_string(i);
    writers.push_back(i == 11 ? platform::BeginAtomicWrite(path, &status)
                              : group->BeginWrite(path, &status));
    ASSERT_TRUE(writers.back()) << status.reason();
    ASSERT_TRUE(writers.back()->Write("data", 4).ok());
    pointers.push_back(writers.back().get());
  }
  const std::vector<platform::Status> results = group->Commit(pointers);
  for (const platform::Status& result : results) EXPECT_TRUE(result.ok()) << result.reason();
  // The events in their order: 'c' a close, 'm' a name taken.
  std::string events;
  alignas(inotify_event) char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(watch, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      events += (event->mask & IN_MOVED_TO) ? 'm' : 'c';
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  // The eleven members closed, then their names taken, then the lone
  // writer closed and renamed by its own commit.
  EXPECT_EQ(events, std::string(11, 'c') + std::string(11, 'm') + "cm");
}

// A flush group with records attached puts no file in place before the
// records are on the disk. Records that cannot get there (a folder noted for
// them went before the flush) leave every target as it was, each outcome
// that failure, and no temporary file, whether the files are flushed one by
// one or with their file system (the records then on another one, a tmpfs
// at C:\small); records that get there let every file take its name.
TEST_F(PosixFileSystem, AFlushGroupPutsNoFileInPlaceBeforeItsRecords) {
  enum class Way { kCopy, kCommit };
  struct Case {
    const char* what;
    Way way;
    std::size_t files;
    bool records_reach;
    bool records_apart;  // on a file system of their own, at C:\small
  };
  const Case cases[] = {
      {"no copy", Way::kCopy, 0, false, false},
      {"one copy", Way::kCopy, 1, false, false},
      {"a few copies", Way::kCopy, 3, false, false},
      {"many copies", Way::kCopy, 12, false, true},
      {"a few files committed", Way::kCommit, 3, false, false},
      {"many files committed", Way::kCommit, 12, false, true},
      {"one copy, records flushed", Way::kCopy, 1, true, false},
      {"many copies, records flushed", Way::kCopy, 12, true, false},
      {"many files committed, records flushed", Way::kCommit, 12, true, false},
  };
  const bool mounted = MountSmallFolder("1m").empty();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.records_apart && !mounted) continue;  // needs root's mount rights
    const std::string run = c.records_apart ? "small/run" : "run";
    fs::remove_all(HostC(run));
    fs::remove_all(HostC("dst"));
    fs::create_directories(HostC(run + "/kept"));
    fs::create_directories(HostC("dst"));
    std::string windows_run = "C:\\" + run;
    for (char& ch : windows_run) {
      if (ch == '/') ch = '\\';
    }
    platform::Status status;
    auto records = platform::OpenRecordFile(windows_run + "\\journal.txt", &status);
    ASSERT_TRUE(records) << status.reason();
    ASSERT_TRUE(records->Write("record\n").ok());
    records->FolderChanged(windows_run + "\\kept");
    if (!c.records_reach) fs::remove(HostC(run + "/kept"));

    std::vector<std::pair<std::string, std::string>> copies;
    for (std::size_t i = 0; i < c.files; ++i) {
      const std::string name = std::string("f").append(std::to_string(i));
      WriteFile(HostC("src/" + name), "new " + name);
      WriteFile(HostC("dst/" + name), "old " + name);
      copies.emplace_back("C:\\src\\" + name, "C:\\dst\\" + name);
    }
    const auto group = records->NewFlushGroup();
    std::vector<platform::Status> results;
    std::vector<std::unique_ptr<platform::AtomicWriter>> writers;
    if (c.way == Way::kCopy) {
      results = group->CopyFilesReplacing(copies);
    } else {
      std::vector<platform::AtomicWriter*> pointers;
      for (std::size_t i = 0; i < c.files; ++i) {
        writers.push_back(group->BeginWrite(copies[i].second, &status));
        ASSERT_TRUE(writers.back()) << status.reason();
        const std::string data = "new f" + std::to_string(i);
        ASSERT_TRUE(writers.back()->Write(data.data(), data.size()).ok());
        pointers.push_back(writers.back().get());
      }
      results = group->Commit(pointers);
    }
    EXPECT_EQ(group->records_flushed().ok(), c.records_reach) << group->records_flushed().reason();
    ASSERT_EQ(results.size(), c.files);
    for (std::size_t i = 0; i < c.files; ++i) {
      const std::string name = std::string("f").append(std::to_string(i));
      EXPECT_EQ(results[i].ok(), c.records_reach) << name << ": " << results[i].reason();
      if (!c.records_reach) {
        EXPECT_EQ(results[i].reason(), group->records_flushed().reason());
      }
      EXPECT_EQ(ReadFile(HostC("dst/" + name)), (c.records_reach ? "new " : "old ") + name);
    }
    writers.clear();  // what was not committed goes with its writer
    EXPECT_EQ(TemporaryFiles(HostC("dst")), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(HostC(run + "/journal.txt")), "record\n");
  }
}

// A copy whose source may be moved takes the source's own file where it
// can: the target is then that file and the source's name is gone. Where
// it cannot, the source is copied and stays: a source with a second name
// (the copy would share its data), a source on another file system (a tmpfs
// at C:\small). A copy that fails leaves the source where and as it was and
// no temporary file: a read-only target, a folder in the target's place, a
// source that does not hold what it must. Each alone (flushed on its own) and among many copies
// (flushed with their file system).
TEST_F(PosixFileSystem, AMovableCopyTakesTheSourcesFileOrLeavesItWhereItWas) {
  enum class Outcome { kMoved, kCopied, kFailed };
  enum class Expect { kNothing, kRight, kWrong };
  struct Case {
    const char* what;
    bool movable;
    bool second_name;
    bool other_volume;
    bool read_only_target;
    bool folder_target;
    Expect expect;
    Outcome outcome;
  };
  const Case cases[] = {
      {"movable", true, false, false, false, false, Expect::kNothing, Outcome::kMoved},
      {"movable, holds what it must", true, false, false, false, false, Expect::kRight,
       Outcome::kMoved},
      {"not movable", false, false, false, false, false, Expect::kNothing, Outcome::kCopied},
      {"a second name", true, true, false, false, false, Expect::kNothing, Outcome::kCopied},
      {"another file system", true, false, true, false, false, Expect::kNothing, Outcome::kCopied},
      {"a read-only target", true, false, false, true, false, Expect::kNothing, Outcome::kFailed},
      {"a folder in the target's place", true, false, false, false, true, Expect::kNothing,
       Outcome::kFailed},
      {"not what it must hold", true, false, false, false, false, Expect::kWrong, Outcome::kFailed},
  };
  const bool mounted = MountSmallFolder("1m").empty();
  for (const bool among_many : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (among_many ? ", among many" : ", alone"));
      if (c.other_volume && !mounted) continue;  // needs root's mount rights
      const std::string src = c.other_volume ? "small/src" : "src";
      fs::remove_all(HostC(src));
      fs::remove_all(HostC("dst"));
      fs::remove_all(HostC("other"));
      fs::create_directories(HostC("other"));
      const fs::path source = HostC(src + "/moved.txt");
      const fs::path target = HostC("dst/moved.txt");
      WriteFile(source, "new data");
      fs::permissions(source, fs::perms(0640));
      if (c.second_name) fs::create_hard_link(source, HostC(src + "/second.txt"));
      if (c.folder_target) {
        fs::create_directories(target);
      } else {
        WriteFile(target, "old");
      }
      if (c.read_only_target) fs::permissions(target, fs::perms(0444));
      struct stat before;
      ASSERT_EQ(stat(source.c_str(), &before), 0);

      std::string windows_src = "C:\\" + src;
      for (char& ch : windows_src) {
        if (ch == '/') ch = '\\';
      }
      std::vector<std::pair<std::string, std::string>> copies{
          {windows_src + "\\moved.txt", "C:\\dst\\moved.txt"}};
      platform::ExpectedContent content;
      content.size = 8;
      platform::Sha256 sha;
      const std::string hashed = c.expect == Expect::kWrong ? "new dat!" : "new data";
      sha.Update(hashed.data(), hashed.size());
      content.sha256 = sha.Finish();
      std::vector<const platform::ExpectedContent*> expected{
          c.expect == Expect::kNothing ? nullptr : &content};
      std::vector<bool> movable{c.movable};
      // The others: plain copies, enough for a flush of the file system.
      for (int i = 0; among_many && i < 11; ++i) {
        const std::string name = "f" + std::to_string(i);
        WriteFile(HostC("src2/" + name), "new " + name);
        copies.emplace_back("C:\\src2\\" + name, "C:\\other\\" + name);
        expected.push_back(nullptr);
        movable.push_back(false);
      }
      const auto results = platform::NewFlushGroup()->CopyFilesReplacing(copies, expected, movable);
      ASSERT_EQ(results.size(), copies.size());
      for (std::size_t i = 1; i < copies.size(); ++i) EXPECT_TRUE(results[i].ok()) << i;

      struct stat after;
      const bool source_there = stat(source.c_str(), &after) == 0;
      if (c.outcome == Outcome::kFailed) {
        EXPECT_FALSE(results[0].ok());
        ASSERT_TRUE(source_there);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(ReadFile(source), "new data");
        if (c.folder_target) {
          EXPECT_TRUE(fs::is_directory(target));
        } else {
          EXPECT_EQ(ReadFile(target), "old");
        }
        if (c.expect == Expect::kWrong) {
          EXPECT_EQ(results[0].reason(), platform::kUnexpectedContent);
        }
      } else {
        EXPECT_TRUE(results[0].ok()) << results[0].reason();
        EXPECT_EQ(ReadFile(target), "new data");
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
        struct stat placed;
        ASSERT_EQ(stat(target.c_str(), &placed), 0);
        if (c.outcome == Outcome::kMoved) {
          EXPECT_FALSE(source_there);
          EXPECT_EQ(placed.st_ino, before.st_ino);
          EXPECT_EQ(placed.st_nlink, 1u);
        } else {
          ASSERT_TRUE(source_there);
          EXPECT_EQ(ReadFile(source), "new data");
          EXPECT_NE(placed.st_ino, before.st_ino);
        }
      }
      EXPECT_EQ(TemporaryFiles(HostC("dst")), std::vector<std::string>{});
      EXPECT_EQ(TemporaryFiles(HostC(src)), std::vector<std::string>{});
      if (c.read_only_target) fs::permissions(target, fs::perms(0644));
    }
  }
}

// The disk fills up halfway through the copy: the old target stays whole and
// the partial data goes away.
TEST_F(PosixFileSystem, ACopyThatRunsOutOfSpaceKeepsTheOldTarget) {
  const std::string not_mounted = MountSmallFolder("64k");
  NUVRA_REQUIRE(not_mounted.empty(), not_mounted);
  WriteFile(HostC("small/big.bin"), std::string(1000, 'o'));
  WriteFile(HostC("src/big.bin"), std::string(512 * 1024, 'n'));
  const platform::Status status =
      platform::CopyFileReplacing("C:\\src\\big.bin", "C:\\small\\big.bin");
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.reason(), std::strerror(ENOSPC));
  EXPECT_EQ(ReadFile(HostC("small/big.bin")), std::string(1000, 'o'));
  EXPECT_EQ(TemporaryFiles(HostC("small")), std::vector<std::string>{});
  // Once there is room the same copy goes through.
  WriteFile(HostC("src/big.bin"), std::string(20 * 1024, 'n'));
  ASSERT_TRUE(platform::CopyFileReplacing("C:\\src\\big.bin", "C:\\small\\big.bin").ok());
  EXPECT_EQ(ReadFile(HostC("small/big.bin")), std::string(20 * 1024, 'n'));
  EXPECT_EQ(TemporaryFiles(HostC("small")), std::vector<std::string>{});
}

// Files committed together: each takes its name with its data and mode, a
// target made read-only on purpose keeps its old data and fails alone, and
// no temporary file is left, whatever the folder.
TEST_F(PosixFileSystem, FilesCommittedTogetherEachHaveTheirOwnOutcome) {
  const auto group = platform::NewFlushGroup();
  EXPECT_TRUE(group->CommitsTogether());
  struct Case {
    const char* path;    // under C:
    const char* old;     // what is there before, or nullptr
    bool read_only;      // the old file may not be written
    std::uint32_t mode;  // asked of the new file
    bool committed;
  };
  const Case cases[] = {
      {"a/new.txt", nullptr, false, 0644, true}, {"a/old.txt", "old", false, 0600, true},
      {"a/kept.txt", "kept", true, 0644, false}, {"b/new.txt", nullptr, false, 0755, true},
      {"b/c/old.txt", "old", false, 0644, true},
  };
  std::vector<std::unique_ptr<platform::AtomicWriter>> writers;
  std::vector<platform::AtomicWriter*> pointers;
  for (const Case& c : cases) {
    fs::create_directories(HostC(c.path).parent_path());
    if (c.old) WriteFile(HostC(c.path), c.old);
    if (c.read_only) fs::permissions(HostC(c.path), fs::perms(0444));
    std::string windows = std::string("C:\\") + c.path;
    for (char& ch : windows) {
      if (ch == '/') ch = '\\';
    }
    platform::Status status;
    writers.push_back(group->BeginWrite(windows, &status));
    ASSERT_TRUE(writers.back()) << status.reason();
    const std::string data = std::string("new ") + c.path;
    ASSERT_TRUE(writers.back()->Write(data.data(), data.size()).ok());
    writers.back()->SetUnixMode(c.mode);
    pointers.push_back(writers.back().get());
  }
  const std::vector<platform::Status> results = group->Commit(pointers);
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.path);
    EXPECT_EQ(results[i].ok(), c.committed) << results[i].reason();
    if (c.committed) {
      EXPECT_EQ(ReadFile(HostC(c.path)), std::string("new ") + c.path);
      EXPECT_EQ(fs::status(HostC(c.path)).permissions() & fs::perms::all, fs::perms(c.mode));
    } else {
      EXPECT_EQ(ReadFile(HostC(c.path)), c.old);
      EXPECT_EQ(results[i].reason(), std::strerror(EACCES));
    }
  }
  writers.clear();  // what was not committed goes with its writer
  for (const char* folder : {"a", "b", "b/c"}) {
    EXPECT_EQ(TemporaryFiles(HostC(folder)), std::vector<std::string>{}) << folder;
  }
}

// A detached removal: the call returns at once, and the process it starts
// holds a lock on the folder until it is done, so waiting for the lock waits
// for the removal. Nothing outside the folder goes: links inside are removed,
// never followed, and a folder that is a link is not removed at all.
TEST_F(PosixFileSystem, ADetachedRemovalTakesTheFolderAndNothingOutsideIt) {
  const auto files = [](const fs::path& folder, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) WriteFile(folder / ("kept-file-" + std::to_string(i)), "x");
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& outside)> make;
    bool removed;  // the call tells of a removal started; otherwise what is there stays
  };
  const Case cases[] = {
      {"files, more than one reading of the folder gives",
       [&](const fs::path& f, const fs::path&) { files(f, 700); }, true},
      {"folders within folders",
       [&](const fs::path& f, const fs::path&) {
         fs::path deep = f;
         for (int i = 0; i < 12; ++i) files(deep /= "sub" + std::to_string(i), 3);
       },
       true},
      {"an empty folder", [](const fs::path& f, const fs::path&) { fs::create_directories(f); },
       true},
      {"links to a file and a folder outside, and a second name of a file outside",
       [](const fs::path& f, const fs::path& outside) {
         fs::create_directories(f);
         fs::create_directory_symlink(outside, f / "folder-link");
         fs::create_symlink(outside / "a.txt", f / "file-link");
         fs::create_hard_link(outside / "a.txt", f / "second-name");
       },
       true},
      {"a link to a folder in its place",
       [](const fs::path& f, const fs::path& outside) { fs::create_directory_symlink(outside, f); },
       false},
      {"a file in its place", [](const fs::path& f, const fs::path&) { WriteFile(f, "file"); },
       false},
      {"nothing in its place", [](const fs::path&, const fs::path&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = HostC("keep/00000001.in-eliminazione");
    const fs::path outside = HostC("outside");
    fs::remove_all(HostC("keep"));
    fs::remove_all(outside);
    fs::create_directories(HostC("keep"));
    WriteFile(outside / "a.txt", "outside");
    c.make(folder, outside);
    const fs::file_type before = fs::symlink_status(folder).type();
    // Through a link in the folder's place too: a removal that followed it
    // would hold this lock.
    const int watch = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const platform::Status status =
        platform::RemoveFolderTreeDetached("C:\\keep\\00000001.in-eliminazione");
    EXPECT_EQ(status.ok(), c.removed) << status.reason();
    if (watch >= 0) {
      ASSERT_EQ(flock(watch, LOCK_EX), 0) << std::strerror(errno);  // the removal is over
      close(watch);
    }
    EXPECT_EQ(fs::symlink_status(folder).type(), c.removed ? fs::file_type::not_found : before);
    EXPECT_EQ(ReadFile(outside / "a.txt"), "outside");
    EXPECT_TRUE(fs::is_directory(HostC("keep")));
  }
}

TEST_F(PosixFileSystem, TheRunsLogIsAppendedTo) {
  WriteFile(HostC("logs/run.log"), "earlier run\n");
  RunReport report;
  ASSERT_TRUE(report.OpenLog("C:\\logs\\run.log"));
  report.Log("second run");
  const std::string text = ReadFile(HostC("logs/run.log"));
  ASSERT_EQ(text.rfind("earlier run\n", 0), 0u) << text;
  EXPECT_NE(text.find(" avvio\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 11), "second run\n") << text;
  EXPECT_FALSE(report.log_failed());

  RunReport unwritable;
  EXPECT_FALSE(unwritable.OpenLog("C:\\nowhere\\run.log"));
  EXPECT_TRUE(unwritable.log_failed());
}

TEST_F(PosixFileSystem, KeepingAcrossVolumesCopies) {
  const std::string not_mounted = MountSmallFolder("1m");
  NUVRA_REQUIRE(not_mounted.empty(), not_mounted);
  WriteFile(HostC("data/a.txt"), "old");
  platform::KeptAs how = platform::KeptAs::kLink;
  ASSERT_TRUE(platform::KeepFile("C:\\data\\a.txt", "C:\\small\\1", &how).ok());
  EXPECT_EQ(how, platform::KeptAs::kCopy);
  EXPECT_EQ(ReadFile(HostC("small/1")), "old");
  EXPECT_TRUE(TemporaryFiles(HostC("small")).empty());
}

// A flush brings the folders named since the last one, once: a folder that
// went before the flush that was to bring it is a failure of that flush.
TEST_F(PosixFileSystem, RecordFlushBringsTheChangedFoldersOnce) {
  fs::create_directories(HostC("run/kept"));
  platform::Status status;
  auto file = platform::OpenRecordFile("C:\\run\\journal.txt", &status);
  ASSERT_TRUE(file) << status.reason();
  file->FolderChanged("C:\\run");
  file->FolderChanged("C:\\run\\kept");
  ASSERT_TRUE(file->Write("one\n").ok());
  ASSERT_TRUE(file->Flush().ok());
  fs::remove(HostC("run/kept"));  // flushed already: nothing left to do for it
  ASSERT_TRUE(file->Write("two\n").ok());
  EXPECT_TRUE(file->Flush().ok());

  fs::create_directories(HostC("run/kept"));
  file->FolderChanged("C:\\run\\kept");
  fs::remove(HostC("run/kept"));
  status = file->Flush();
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.reason().find(std::strerror(ENOENT)), std::string::npos) << status.reason();
  EXPECT_EQ(ReadFile(HostC("run/journal.txt")), "one\ntwo\n");
}

// A folder is the user's own when it is a folder, not a link, that the
// effective user owns and that neither its group nor others may write.
TEST_F(PosixFileSystem, AFolderIsTheUsersOwnOnlyWhenNoOtherUserMayWriteInIt) {
  struct Case {
    const char* name;
    mode_t mode;
    bool another_owner;   // given to nobody (65534)
    const char* refusal;  // "" when it is the user's own
  };
  const Case cases[] = {
      {"private", 0700, false, ""},
      {"readable", 0755, false, ""},
      {"sticky", 01755, false, ""},
      {"group_writes", 0770, false, "altri utenti possono scrivere"},
      {"others_write", 0703, false, "altri utenti possono scrivere"},
      {"everyone", 0777, false, "altri utenti possono scrivere"},
      {"sticky_everyone", 01777, false, "altri utenti possono scrivere"},
      {"anothers", 0700, true, "di un altro utente"},
      {"anothers_open", 0777, true, "di un altro utente"},
  };
  for (const auto& c : cases) {
    const fs::path folder = HostC(c.name);
    ASSERT_TRUE(fs::create_directories(folder)) << c.name;
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0) << c.name;
    if (c.another_owner) {
      if (geteuid() != 0) continue;  // only root gives a folder away
      ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0) << c.name;
    }
    const platform::Status status = platform::CheckOwnFolder(std::string("C:\\") + c.name);
    EXPECT_EQ(status.ok(), *c.refusal == '\0') << c.name << ": " << status.reason();
    EXPECT_NE(status.reason().find(c.refusal), std::string::npos)
        << c.name << ": " << status.reason();
  }
  // A link to a private folder is a link, and a file no folder.
  fs::create_directory_symlink(HostC("private"), HostC("link"));
  WriteFile(HostC("file"), "x");
  for (const char* name : {"link", "file", "missing"}) {
    const platform::Status status = platform::CheckOwnFolder(std::string("C:\\") + name);
    EXPECT_FALSE(status.ok()) << name;
    EXPECT_FALSE(status.reason().empty()) << name;
  }
  EXPECT_NE(platform::CheckOwnFolder("C:\\link").reason().find("collegamento"), std::string::npos);
}

// The folder made for the kept runs is private whatever the umask.
TEST_F(PosixFileSystem, AnOwnFolderIsPrivateWhateverTheUmask) {
  for (const mode_t mask : {0000, 0002, 0022, 0077, 0277}) {
    const std::string name = "own" + std::to_string(mask);
    const mode_t old = umask(mask);
    const platform::Status made = platform::CreateOwnFolder("C:\\" + name);
    umask(old);
    ASSERT_TRUE(made.ok()) << name << ": " << made.reason();
    EXPECT_EQ(fs::status(HostC(name)).permissions() & fs::perms::all, fs::perms(0700)) << name;
    EXPECT_TRUE(platform::CheckOwnFolder("C:\\" + name).ok()) << name;
  }
}
