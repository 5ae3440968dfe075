#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/module2.h"
#include "platform/posix/paths.h"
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
