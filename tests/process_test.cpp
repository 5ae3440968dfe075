#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/module2.h"
#include "platform/files.h"
#include "platform/posix/paths.h"
#include "platform/process.h"
#include "platform/signature.h"
#include "tests/sandbox.h"

namespace fs = std::filesystem;

class RunAndWaitTest : public Sandbox {
 protected:
  void Script(const fs::path& path, const std::string& body) {
    WriteFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
  }
};

TEST_F(RunAndWaitTest, GivesTheExitStatusAfterTheProgramEnded) {
  Script(HostC("bin/three.exe"), "sleep 0.2\necho done > \"$0.out\"\nexit 3\n");
  EXPECT_EQ(module2::RunAndWait("C:\\bin\\three.exe"), 3);
  EXPECT_EQ(ReadFile(HostC("bin/three.exe.out")), "done\n");  // it had ended
}

TEST_F(RunAndWaitTest, CannotStartGivesMinusOne) {
  EXPECT_EQ(module2::RunAndWait("C:\\bin\\missing.exe"), -1);
  WriteFile(HostC("bin/plain.exe"), "not a program");
  EXPECT_EQ(module2::RunAndWait("C:\\bin\\plain.exe"), -1);
  EXPECT_EQ(module2::RunAndWait("Q:\\unmapped.exe"), -1);
}

// A program that cannot be started says why, in the system's words.
TEST_F(RunAndWaitTest, CannotStartGivesTheReason) {
  WriteFile(HostC("bin/plain.exe"), "not a program");
  fs::permissions(HostC("bin/plain.exe"), fs::perms::owner_all);
  Script(HostC("bin/ok.exe"), "exit 4\n");
  struct Case {
    std::string path;
    bool started;
    int result;
    std::string reason;
  };
  const Case cases[] = {
      {"C:\\bin\\missing.exe", false, -1, "No such file or directory"},
      {"C:\\bin\\plain.exe", false, -1, "Exec format error"},
      {"Q:\\unmapped.exe", false, -1, "percorso non raggiungibile"},
      {"C:\\bin\\ok.exe", true, 4, ""},
  };
  for (const auto& c : cases) {
    platform::Status started = platform::Status::Fail("not set");
    EXPECT_EQ(module2::RunAndWait(c.path, true, &started), c.result) << c.path;
    EXPECT_EQ(started.ok(), c.started) << c.path;
    EXPECT_EQ(started.reason(), c.reason) << c.path;
  }
}

TEST_F(RunAndWaitTest, WholePathWithSpacesNamesTheProgram) {
  Script(HostC("my data/setup.exe"), "exit 7\n");
  Script(HostC("my"), "exit 9\n");  // a shorter leading part of the path
  EXPECT_EQ(module2::RunAndWait("C:\\my data\\setup.exe"), 7);
}

TEST_F(RunAndWaitTest, RunsInThisProgramsCurrentFolderWithNoArguments) {
  Script(HostC("bin/where.exe"), "pwd > \"$0.out\"\necho \"$#\" >> \"$0.out\"\n");
  const fs::path cwd = root_ / "home";
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  EXPECT_EQ(module2::RunAndWait("C:\\bin\\where.exe"), 0);
  fs::current_path(before);
  EXPECT_EQ(ReadFile(HostC("bin/where.exe.out")), cwd.string() + "\n0\n");
}

namespace {

// What a program must hold to be started from its checked file.
platform::ExpectedContent ContentOf(const std::string& bytes) {
  platform::ExpectedContent content;
  content.size = bytes.size();
  platform::Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  content.sha256 = hash.Finish();
  return content;
}

}  // namespace

// A program is started only when it holds what was checked, as the very
// file that was checked: never another file reached through a link, never
// one that another user may change between the check and the start, never
// a FIFO waited on. A script finds itself through the descriptor it was
// started from.
TEST_F(RunAndWaitTest, ACheckedProgramStartsOnlyAsTheFileThatWasChecked) {
  const std::string body =
      "#!/bin/sh\nreadlink -f \"$0\" > \"$(dirname \"$(readlink -f \"$0\")\")/ran.out\"\nexit 5\n";
  Script(HostC("bin/setup.exe"), body.substr(std::string("#!/bin/sh\n").size()));
  Script(HostC("bin/other.exe"), "exit 6\n");
  Script(HostC("bin/shared.exe"), body.substr(std::string("#!/bin/sh\n").size()));
  fs::permissions(HostC("bin/shared.exe"), fs::perms::group_write, fs::perm_options::add);
  fs::create_symlink(HostC("bin/setup.exe"), HostC("bin/link.exe"));
  ASSERT_EQ(mkfifo(HostC("bin/fifo.exe").c_str(), 0700), 0);
  // A start that waited on the FIFO meets a writer after a while, rather
  // than hanging the test. Never joined: it ends with the program.
  constexpr auto kWriterDelay = std::chrono::seconds(5);
  std::thread([fifo = HostC("bin/fifo.exe").string(), kWriterDelay] {
    std::this_thread::sleep_for(kWriterDelay);
    for (int fd; (fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC)) >= 0;) close(fd);
  }).detach();
  const platform::ExpectedContent content = ContentOf(body);
  platform::ExpectedContent longer = content;
  longer.size += 1;
  platform::ExpectedContent other_hash = content;
  other_hash.sha256[0] ^= 1;
  struct Case {
    std::string path;
    platform::ExpectedContent expected;
    int result;
    std::string reason;
  };
  const Case cases[] = {
      {"C:\\bin\\setup.exe", content, 5, ""},
      {"C:\\bin\\setup.exe", longer, -1, platform::kProgramNotAsExpected},
      {"C:\\bin\\setup.exe", other_hash, -1, platform::kProgramNotAsExpected},
      {"C:\\bin\\other.exe", content, -1, platform::kProgramNotAsExpected},
      {"C:\\bin\\shared.exe", content, -1, platform::kProgramOthersMayChange},
      {"C:\\bin\\link.exe", content, -1, "Too many levels of symbolic links"},
      {"C:\\bin\\fifo.exe", content, -1, platform::kNotARegularFile},
      {"C:\\bin\\missing.exe", content, -1, "No such file or directory"},
      {"Q:\\unmapped.exe", content, -1, "percorso non raggiungibile"},
  };
  for (const auto& c : cases) {
    fs::remove(HostC("bin/ran.out"));
    platform::Status started = platform::Status::Fail("not set");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(module2::RunCheckedAndWait(c.path, c.expected, false, &started), c.result) << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, kWriterDelay / 2) << c.path;
    EXPECT_EQ(started.reason(), c.reason) << c.path;
    EXPECT_EQ(fs::exists(HostC("bin/ran.out")), c.result == 5) << c.path;
  }
  // Started from its descriptor, the script still leads to its own file.
  Script(HostC("bin/setup.exe"), body.substr(std::string("#!/bin/sh\n").size()));
  platform::Status started;
  EXPECT_EQ(module2::RunCheckedAndWait("C:\\bin\\setup.exe", content, false, &started), 5);
  EXPECT_EQ(ReadFile(HostC("bin/ran.out")), fs::canonical(HostC("bin/setup.exe")).string() + "\n");
}
